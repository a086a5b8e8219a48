// Pointer-driven dragging in the sidebar: a press captures the pointer, a move of 5 px
// starts the drag, the element under the pointer with a drop key is the target, and a
// release over a target hands the drop to the caller.

import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { CLICK_GUARD_MS, autoScrollStep, dragStarted, dropTargetAt, parseDropKey, type DragItem, type DropTarget, type Point } from './dragRules';

export interface DragView {
  item: DragItem;
  label: string;
  pointer: Point;
  target: DropTarget | null;
}

interface Press {
  item: DragItem;
  label: string;
  start: Point;
  pointerId: number;
  element: HTMLElement;
  started: boolean;
  target: DropTarget | null;
}

const BODY_CLASS = 'row-dragging';

function targetUnder(item: DragItem, at: Point): DropTarget | null {
  const element = document.elementFromPoint(at.x, at.y)?.closest<HTMLElement>('[data-drop-key]');
  const key = element ? parseDropKey(element.dataset.dropKey ?? '') : null;
  if (!element || !key) return null;
  const box = element.getBoundingClientRect();
  return dropTargetAt(item, key, at.y, { top: box.top, height: box.height });
}

export function useSidebarDrag(scrollArea: RefObject<HTMLElement | null>, onDrop: (item: DragItem, target: DropTarget) => void) {
  const press = useRef<Press | null>(null);
  const lastDrop = useRef(0);
  const [view, setView] = useState<DragView | null>(null);

  const end = useCallback(() => {
    const current = press.current;
    press.current = null;
    if (current?.element.hasPointerCapture(current.pointerId)) current.element.releasePointerCapture(current.pointerId);
    document.body.classList.remove(BODY_CLASS);
    setView(null);
    return current;
  }, []);

  useEffect(() => () => void end(), [end]);

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>, item: DragItem, label: string) => {
    if (event.button !== 0 || press.current) return;
    if ((event.target as Element).closest('button, input, select, textarea')) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    press.current = {
      item,
      label,
      start: { x: event.clientX, y: event.clientY },
      pointerId: event.pointerId,
      element: event.currentTarget,
      started: false,
      target: null,
    };
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLElement>) => {
    const current = press.current;
    if (!current || current.pointerId !== event.pointerId) return;
    const pointer = { x: event.clientX, y: event.clientY };
    if (!current.started) {
      if (!dragStarted(current.start, pointer)) return;
      current.started = true;
      document.body.classList.add(BODY_CLASS);
    }
    const area = scrollArea.current;
    if (area) {
      const box = area.getBoundingClientRect();
      area.scrollTop += autoScrollStep(pointer.y, { top: box.top, bottom: box.bottom });
    }
    current.target = targetUnder(current.item, pointer);
    setView({ item: current.item, label: current.label, pointer, target: current.target });
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLElement>) => {
    if (press.current?.pointerId !== event.pointerId) return;
    const finished = end();
    if (!finished?.started) return;
    lastDrop.current = Date.now();
    if (finished.target) onDrop(finished.item, finished.target);
  };

  const onPointerCancel = (event: ReactPointerEvent<HTMLElement>) => {
    if (press.current?.pointerId === event.pointerId) end();
  };

  // The click that ends a drop must not also open or collapse the row under it.
  const clickAllowed = () => Date.now() - lastDrop.current >= CLICK_GUARD_MS;

  const handlers = (item: DragItem, label: string) => ({
    onPointerDown: (event: ReactPointerEvent<HTMLElement>) => onPointerDown(event, item, label),
    onPointerMove,
    onPointerUp,
    onPointerCancel,
  });

  return { view, handlers, clickAllowed };
}
