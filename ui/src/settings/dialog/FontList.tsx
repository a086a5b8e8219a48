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
  return (
    <div className="font-list" ref={box}>
      <button type="button" className="input font-list-button" aria-label={label} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span style={{ fontFamily: current.family }}>{current.label}</span>
        <span className="font-list-caret" aria-hidden="true" />
      </button>
      {open && (
        <ul className="font-list-menu" role="listbox" aria-label={label}>
          {items.map((item) => (
            <li key={item.id} role="option" aria-selected={item.id === selected} className={item.id === selected ? 'on' : ''} onClick={() => {
              onChange(item.id);
              setOpen(false);
            }}>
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
