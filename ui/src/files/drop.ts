// Files dropped from the system onto the panel. The desktop shell reports its window's
// drag events in physical pixels; the page works in CSS pixels.

export interface DropPoint {
  x: number;
  y: number;
}

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function insideRect(point: DropPoint, ratio: number, rect: Rect): boolean {
  const scale = ratio > 0 ? ratio : 1;
  const x = point.x / scale;
  const y = point.y / scale;
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}
