// Pointer-driven dragging in the sidebar: a press captures the pointer, a move of 5 px
// starts the drag, the element under the pointer with a drop key is the target, and a
// release over a target hands the drop to the caller. Moves and the release are heard
// on the window, so a row that re-renders or disappears mid-drag cannot strand it.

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
  detach: () => void;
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
  const dropRef = useRef(onDrop);
  dropRef.current = onDrop;
  const [view, setView] = useState<DragView | null>(null);

  const end = useCallback(() => {
    const current = press.current;
    press.current = null;
    if (!current) return null;
    current.detach();
    if (current.element.hasPointerCapture(current.pointerId)) current.element.releasePointerCapture(current.pointerId);
    document.body.classList.remove(BODY_CLASS);
    setView(null);
    return current;
  }, []);

  useEffect(() => () => void end(), [end]);

  const onMove = useCallback(
    (event: PointerEvent) => {
      const current = press.current;
      if (current?.pointerId !== event.pointerId) return;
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
    },
    [scrollArea],
  );

  const onUp = useCallback(
    (event: PointerEvent) => {
      if (press.current?.pointerId !== event.pointerId) return;
      const finished = end();
      if (!finished?.started) return;
      lastDrop.current = Date.now();
      if (finished.target) dropRef.current(finished.item, finished.target);
    },
    [end],
  );

  const onCancel = useCallback(
    (event: PointerEvent) => {
      if (press.current?.pointerId === event.pointerId) end();
    },
    [end],
  );

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>, item: DragItem, label: string) => {
    if (event.button !== 0 || press.current) return;
    if ((event.target as Element).closest('button, input, select, textarea')) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onCancel);
    press.current = {
      item,
      label,
      start: { x: event.clientX, y: event.clientY },
      pointerId: event.pointerId,
      element: event.currentTarget,
      started: false,
      target: null,
      detach: () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
        window.removeEventListener('pointercancel', onCancel);
      },
    };
  };

  // The click that ends a drop must not also open or collapse the row under it.
  const clickAllowed = () => Date.now() - lastDrop.current >= CLICK_GUARD_MS;

  const handlers = (item: DragItem, label: string) => ({
    onPointerDown: (event: ReactPointerEvent<HTMLElement>) => onPointerDown(event, item, label),
  });

  return { view, handlers, clickAllowed };
}
