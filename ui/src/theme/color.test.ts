// Channel mixing: rounding of halves, both directions, and the case of the output.

import { describe, expect, it } from 'vitest';
import { mix, withAlpha } from './color';

describe('mix', () => {
  const cases: [string, string, number, string][] = [
    ['#000000', '#ffffff', 0.5, '#808080'],
    ['#ffffff', '#000000', 0.5, '#808080'],
    ['#000001', '#000000', 0.5, '#000001'],
    ['#0A0B0C', '#0a0b0c', 0.37, '#0a0b0c'],
    ['#1C1B2E', '#EDE8FF', 0, '#1c1b2e'],
    ['#1C1B2E', '#EDE8FF', 1, '#ede8ff'],
    ['#302E49', '#EDE8FF', 0.07, '#3d3b56'],
    ['#FF9BA8', '#FFFFFF', 0.2, '#ffafb9'],
  ];
  it.each(cases)('mix(%s, %s, %s) = %s', (a, b, t, expected) => {
    expect(mix(a, b, t)).toBe(expected);
  });

  it('refuses what is not a six-digit colour', () => {
    expect(() => mix('#fff', '#000000', 0.5)).toThrow();
  });
});

describe('withAlpha', () => {
  it('writes the channels with the alpha', () => {
    expect(withAlpha('#B9A4FF', 0.28)).toBe('rgba(185, 164, 255, 0.28)');
  });
});
