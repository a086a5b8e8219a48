// Keys on a focused row: focus moves clamp at both ends; Enter and Space act; the
// menu key and Shift+F10 open the menu.

import { describe, expect, it } from 'vitest';
import { rowKeyAction } from './keyboard';

describe('rowKeyAction', () => {
  it.each([
    { key: 'ArrowDown', shiftKey: false, index: 1, count: 4, expected: { kind: 'focus', index: 2 } },
    { key: 'ArrowDown', shiftKey: false, index: 3, count: 4, expected: { kind: 'focus', index: 3 } },
    { key: 'ArrowUp', shiftKey: false, index: 0, count: 4, expected: { kind: 'focus', index: 0 } },
    { key: 'ArrowUp', shiftKey: false, index: 2, count: 4, expected: { kind: 'focus', index: 1 } },
    { key: 'Home', shiftKey: false, index: 3, count: 4, expected: { kind: 'focus', index: 0 } },
    { key: 'End', shiftKey: false, index: 0, count: 4, expected: { kind: 'focus', index: 3 } },
    { key: 'Enter', shiftKey: false, index: 0, count: 4, expected: { kind: 'activate' } },
    { key: ' ', shiftKey: false, index: 0, count: 4, expected: { kind: 'activate' } },
    { key: 'ContextMenu', shiftKey: false, index: 0, count: 4, expected: { kind: 'menu' } },
    { key: 'F10', shiftKey: true, index: 0, count: 4, expected: { kind: 'menu' } },
    { key: 'F10', shiftKey: false, index: 0, count: 4, expected: null },
    { key: 'a', shiftKey: false, index: 0, count: 4, expected: null },
    { key: 'ArrowDown', shiftKey: false, index: 0, count: 0, expected: null },
  ])('$key (shift $shiftKey) at $index of $count', ({ key, shiftKey, index, count, expected }) => {
    expect(rowKeyAction({ key, shiftKey }, index, count)).toEqual(expected);
  });
});
