// Row selection by click: alone, toggled with Ctrl, a range from the anchor with Shift
// (added to the selection with Ctrl+Shift). The clicked row becomes the anchor.

export interface Selection {
  selected: ReadonlySet<string>;
  anchor: string | null;
}

export interface ClickKeys {
  ctrl: boolean;
  shift: boolean;
}

function range(order: readonly string[], from: string | null, to: string): string[] {
  const end = order.indexOf(to);
  const start = from === null ? -1 : order.indexOf(from);
  if (start < 0 || end < 0) return [to];
  const [lo, hi] = start <= end ? [start, end] : [end, start];
  return order.slice(lo, hi + 1);
}

export function clickRow(current: Selection, order: readonly string[], path: string, keys: ClickKeys): Selection {
  if (keys.shift) {
    const base = keys.ctrl ? [...current.selected] : [];
    return { selected: new Set([...base, ...range(order, current.anchor, path)]), anchor: path };
  }
  if (keys.ctrl) {
    const next = new Set(current.selected);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { selected: next, anchor: path };
  }
  return { selected: new Set([path]), anchor: path };
}

// What a fresh listing keeps: in the same folder, the selected rows that are still there
// (a refresh after a transfer must not undo what the user just picked); elsewhere nothing.
export function keptSelection(current: Selection, samePath: boolean, listed: readonly string[]): Selection {
  if (!samePath) return { selected: new Set(), anchor: null };
  const present = new Set(listed);
  const selected = new Set([...current.selected].filter((path) => present.has(path)));
  return { selected, anchor: current.anchor !== null && present.has(current.anchor) ? current.anchor : null };
}
