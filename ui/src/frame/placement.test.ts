// Menus and tips stay 8 px inside the window whichever corner they start from.

import { describe, expect, it } from 'vitest';
import { placeMenu, placeTip } from './placement';

const view = { width: 900, height: 560 };

describe('placeMenu', () => {
  const menu = { width: 180, height: 120 };
  const cases: [string, number, number, { left: number; top: number }][] = [
    ['room everywhere', 100, 100, { left: 100, top: 100 }],
    ['near the right edge', 850, 100, { left: 712, top: 100 }],
    ['near the bottom', 100, 500, { left: 100, top: 432 }],
    ['off the top left', -5, 2, { left: 8, top: 8 }],
  ];
  it.each(cases)('%s', (_name, x, y, expected) => expect(placeMenu(x, y, menu, view)).toEqual(expected));
});

describe('placeTip', () => {
  const tip = { width: 120, height: 24 };
  const box = (left: number, top: number, right: number, bottom: number) => ({ left, top, right, bottom });
  const cases: [string, ReturnType<typeof box>, { left: number; top: number }][] = [
    ['below, right-aligned', box(300, 100, 340, 130), { left: 220, top: 138 }],
    ['kept inside on the left', box(0, 100, 40, 130), { left: 8, top: 138 }],
    ['above near the bottom', box(300, 520, 340, 550), { left: 220, top: 488 }],
  ];
  it.each(cases)('%s', (_name, target, expected) => expect(placeTip(target, tip, view)).toEqual(expected));
});
