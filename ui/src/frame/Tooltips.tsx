// One tooltip for the whole page: any element with a data-tip attribute shows its text
// after the pointer rests on it, or at once when it gets keyboard focus.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { placeTip } from './placement';

const REST_MS = 220;

interface Shown {
  text: string;
  target: Element;
}

function tipOwner(node: EventTarget | null): Element | null {
  return node instanceof Element ? node.closest('[data-tip]') : null;
}

export function Tooltips() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const tip = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(timer);
      setShown(null);
    };
    const show = (target: Element) => {
      const text = target.getAttribute('data-tip');
      if (text) setShown({ text, target });
    };
    const over = (event: PointerEvent) => {
      const target = tipOwner(event.target);
      clearTimeout(timer);
      if (!target) return;
      timer = setTimeout(() => show(target), REST_MS);
    };
    const out = (event: PointerEvent) => {
      const from = tipOwner(event.target);
      if (from && from === tipOwner(event.relatedTarget)) return;
      hide();
    };
    const focusIn = (event: FocusEvent) => {
      const target = tipOwner(event.target);
      if (target && target instanceof HTMLElement && target.matches(':focus-visible')) show(target);
    };
    // Pressing and scrolling hide the tip wherever they happen, so those listen in capture.
    const listeners: [string, (event: never) => void, boolean][] = [
      ['pointerover', over, false],
      ['pointerout', out, false],
      ['pointerdown', hide, true],
      ['focusin', focusIn, false],
      ['focusout', hide, false],
      ['scroll', hide, true],
      ['resize', hide, false],
      ['blur', hide, false],
    ];
    for (const [name, handler, capture] of listeners) window.addEventListener(name, handler as EventListener, capture);
    return () => {
      clearTimeout(timer);
      for (const [name, handler, capture] of listeners) window.removeEventListener(name, handler as EventListener, capture);
    };
  }, []);

  useLayoutEffect(() => {
    if (!shown || !tip.current) {
      setPlace(null);
      return;
    }
    const { width, height } = tip.current.getBoundingClientRect();
    setPlace(placeTip(shown.target.getBoundingClientRect(), { width, height }, { width: window.innerWidth, height: window.innerHeight }));
  }, [shown]);

  if (!shown || !shown.target.isConnected) return null;
  return (
    <div ref={tip} className="tooltip" role="tooltip" style={place ?? { left: 0, top: 0, visibility: 'hidden' }}>
      {shown.text}
    </div>
  );
}
