// Draws the open context menu at the pointer, moved to stay inside the window, and
// closes it on a press outside, Escape, scrolling away or the window losing focus.

import { useLayoutEffect, useRef, useState } from 'react';
import { Icon } from './Icon';
import { closeContextMenu, useContextMenu } from './contextMenu';
import { placeMenu } from './placement';

export function ContextMenu() {
  const menu = useContextMenu((s) => s.menu);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    if (!menu || !box.current) {
      setPlace(null);
      return;
    }
    const { width, height } = box.current.getBoundingClientRect();
    setPlace(placeMenu(menu.x, menu.y, { width, height }, { width: window.innerWidth, height: window.innerHeight }));
    box.current.focus();
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) closeContextMenu();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        closeContextMenu();
      }
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', closeContextMenu);
    window.addEventListener('resize', closeContextMenu);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', closeContextMenu);
      window.removeEventListener('resize', closeContextMenu);
    };
  }, [menu]);

  if (!menu) return null;
  const move = (delta: number) => {
    const items = [...(box.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? [])];
    if (items.length === 0) return;
    const index = items.indexOf(document.activeElement as HTMLButtonElement);
    items[(index + delta + items.length) % items.length]!.focus();
  };
  return (
    <div
      ref={box}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      style={place ? { left: place.left, top: place.top } : { left: menu.x, top: menu.y, visibility: 'hidden' }}
      onKeyDown={(event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          move(event.key === 'ArrowDown' ? 1 : -1);
        }
      }}
    >
      {menu.items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={item.danger ? 'menu-item danger' : 'menu-item'}
          disabled={item.disabled}
          onClick={() => {
            closeContextMenu();
            item.onSelect();
          }}
        >
          <span className="menu-icon">{item.icon && <Icon name={item.icon} size={15} />}</span>
          <span className="menu-label">{item.label}</span>
          {item.hint && <span className="menu-hint">{item.hint}</span>}
        </button>
      ))}
    </div>
  );
}
