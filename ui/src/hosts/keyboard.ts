// Keys on a focused sidebar row: moving focus among all rows, opening or toggling the
// row, and opening the host menu from the keyboard.

export type RowKeyAction = { kind: 'focus'; index: number } | { kind: 'activate' } | { kind: 'menu' };

export interface RowKey {
  key: string;
  shiftKey: boolean;
}

export function rowKeyAction(event: RowKey, index: number, count: number): RowKeyAction | null {
  if (count === 0) return null;
  switch (event.key) {
    case 'ArrowDown':
      return { kind: 'focus', index: Math.min(index + 1, count - 1) };
    case 'ArrowUp':
      return { kind: 'focus', index: Math.max(index - 1, 0) };
    case 'Home':
      return { kind: 'focus', index: 0 };
    case 'End':
      return { kind: 'focus', index: count - 1 };
    case 'Enter':
    case ' ':
      return { kind: 'activate' };
    case 'ContextMenu':
      return { kind: 'menu' };
    case 'F10':
      return event.shiftKey ? { kind: 'menu' } : null;
    default:
      return null;
  }
}
