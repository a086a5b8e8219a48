// The dialog's building blocks: cards, labelled rows, switches drawn as sliders,
// segmented choices, number inputs that ignore what is not a number, and range sliders
// with their value beside them.

import type { ReactNode } from 'react';

export function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-card">
      <h3 className="settings-card-title">{title}</h3>
      {children}
    </section>
  );
}

export interface RowProps {
  label: string;
  note?: ReactNode;
  children?: ReactNode;
  wide?: boolean;
  // Marked for reset: the saved value will be the default and the stored key deleted.
  marked?: boolean;
}

export function Row({ label, note, children, wide, marked }: RowProps) {
  const classes = ['settings-row', wide ? 'wide' : '', marked ? 'marked' : ''].filter(Boolean).join(' ');
  return (
    <div className={classes}>
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {note && <div className="settings-row-note">{note}</div>}
      </div>
      {children && <div className="settings-row-control">{children}</div>}
    </div>
  );
}

export function Switch({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch">
      <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span className="switch-track" aria-hidden="true" />
    </label>
  );
}

export function Choice<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: readonly (readonly [T, string])[]; onChange: (value: T) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map(([id, text]) => (
        <button key={id} type="button" role="radio" aria-checked={value === id} className={value === id ? 'on' : ''} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export function NumberField({ label, value, min, max, unit, onChange }: { label: string; value: number; min: number; max: number; unit?: string | undefined; onChange: (value: number) => void }) {
  return (
    <span className="settings-number">
      <input
        className="input"
        type="number"
        aria-label={label}
        min={min}
        max={max}
        value={value}
        onChange={(e) => {
          const n = e.target.valueAsNumber;
          if (Number.isFinite(n)) onChange(n);
        }}
      />
      {unit && <span className="settings-unit">{unit}</span>}
    </span>
  );
}

export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  onChange: (value: number) => void;
}

export function Slider({ label, value, min, max, step, shown, onChange }: SliderProps) {
  return (
    <span className="settings-slider">
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(e.target.valueAsNumber)} />
      <span className="settings-unit">{shown}</span>
    </span>
  );
}

export function percent(value: number): string {
  return `${Math.round(value * 100)}%`;
}

export function ResetButton({ onReset }: { onReset: () => void }) {
  return (
    <div className="settings-page-reset">
      <button type="button" className="button" onClick={onReset}>
        恢复本页默认
      </button>
    </div>
  );
}
