// A closed font list showing the chosen entry; open, every entry is drawn in its own
// font with a sample and a badge. A press outside closes it.

import { useEffect, useRef, useState } from 'react';

export interface FontItem {
  id: string;
  label: string;
  family: string;
  badge?: string;
}

export interface FontListProps {
  label: string;
  items: readonly FontItem[];
  selected: string;
  sample: string;
  onChange: (id: string) => void;
}

export function FontList({ label, items, selected, sample, onChange }: FontListProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);
  const current = items.find((i) => i.id === selected) ?? items[0]!;
  const pick = (id: string) => {
    onChange(id);
    setOpen(false);
  };
  return (
    <div
      className="font-list"
      ref={box}
      onKeyDown={(event) => {
        // Escape closes an open list before it would close the dialog.
        if (event.key !== 'Escape' || !open) return;
        event.preventDefault();
        setOpen(false);
      }}
    >
      <button type="button" className="input font-list-button" aria-label={label} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span style={{ fontFamily: current.family }}>{current.label}</span>
        <span className="font-list-caret" aria-hidden="true" />
      </button>
      {open && (
        <ul className="font-list-menu" role="listbox" aria-label={label}>
          {items.map((item) => (
            <li
              key={item.id}
              role="option"
              tabIndex={0}
              aria-selected={item.id === selected}
              className={item.id === selected ? 'on' : ''}
              onClick={() => pick(item.id)}
              onKeyDown={(event) => {
                if (event.key !== 'Enter' && event.key !== ' ') return;
                event.preventDefault();
                pick(item.id);
              }}
            >
              <span className="font-list-name">{item.label}</span>
              <span className="font-list-sample" style={{ fontFamily: item.family }}>
                {sample}
              </span>
              {item.badge && <span className="settings-badge">{item.badge}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
