// A column resizer: dragging changes the width by the pointer's horizontal movement
// (inverted for a panel on the right), clamped and rounded; the width is stored when
// the drag ends; a double click restores the default.

import { useRef, type PointerEvent } from 'react';

export interface ResizerProps {
  width: number;
  min: number;
  max: number;
  fallback: number;
  // The panel sits to the right of the resizer, so dragging left widens it.
  inverted?: boolean;
  title: string;
  onLive: (width: number | null) => void;
  onCommit: (width: number) => void;
}

export function Resizer({ width, min, max, fallback, inverted = false, title, onLive, onCommit }: ResizerProps) {
  const drag = useRef<{ x: number; width: number; last: number } | null>(null);

  const widthAt = (event: PointerEvent) => {
    const start = drag.current!;
    const moved = (event.clientX - start.x) * (inverted ? -1 : 1);
    return Math.round(Math.min(max, Math.max(min, start.width + moved)));
  };

  return (
    <div
      className="resizer"
      role="separator"
      aria-orientation="vertical"
      aria-valuenow={width}
      aria-valuemin={min}
      aria-valuemax={max}
      title={title}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { x: event.clientX, width, last: width };
        document.body.classList.add('col-resizing');
      }}
      onPointerMove={(event) => {
        if (!drag.current) return;
        drag.current.last = widthAt(event);
        onLive(drag.current.last);
      }}
      onPointerUp={() => {
        const done = drag.current;
        drag.current = null;
        document.body.classList.remove('col-resizing');
        if (!done) return;
        onLive(null);
        if (done.last !== done.width) onCommit(done.last);
      }}
      onPointerCancel={() => {
        drag.current = null;
        document.body.classList.remove('col-resizing');
        onLive(null);
      }}
      onDoubleClick={() => onCommit(fallback)}
    />
  );
}
