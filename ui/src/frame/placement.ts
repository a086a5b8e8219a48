// Where floating things go: context menus at the pointer and tooltips under their
// element, both kept a margin inside the window.

export const EDGE = 8;

export interface Size {
  width: number;
  height: number;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function clamp(value: number, min: number, max: number): number {
  return Math.max(min, Math.min(value, max));
}

export function placeMenu(x: number, y: number, menu: Size, view: Size): { left: number; top: number } {
  return {
    left: clamp(x, EDGE, Math.max(EDGE, view.width - menu.width - EDGE)),
    top: clamp(y, EDGE, Math.max(EDGE, view.height - menu.height - EDGE)),
  };
}

// Below the element with the right edges aligned; above it when it would leave the bottom.
export function placeTip(target: Box, tip: Size, view: Size): { left: number; top: number } {
  const left = clamp(target.right - tip.width, EDGE, Math.max(EDGE, view.width - tip.width - EDGE));
  const below = target.bottom + EDGE;
  const top = below + tip.height > view.height - EDGE ? target.top - EDGE - tip.height : below;
  return { left, top: Math.max(EDGE, top) };
}
