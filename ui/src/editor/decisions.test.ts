// What saving and closing decide for a file and an outcome.

import { describe, expect, it } from 'vitest';
import { afterRefusal, closeNeedsConfirm, elevationFor, firstLines, saveDisabled, saveRoute } from './decisions';

describe('save route', () => {
  it.each([
    [false, false, 'save', false],
    [true, true, 'save', false],
    [false, true, 'elevate', false],
    [true, false, 'none', true],
  ] as const)('readOnly %s, needsElevation %s: %s', (readOnly, needsElevation, route, disabled) => {
    expect(saveRoute({ readOnly, needsElevation })).toBe(route);
    expect(saveDisabled({ readOnly, needsElevation })).toBe(disabled);
  });

  it('uses the chosen elevation, else password-less sudo when the file needs it', () => {
    const password = { mode: 'password', password: 'pw' } as const;
    expect(elevationFor({ needsElevation: false }, password)).toBe(password);
    expect(elevationFor({ needsElevation: true }, null)).toEqual({ mode: 'passwordless' });
    expect(elevationFor({ needsElevation: false }, null)).toBeNull();
  });
});

describe('after the server refused a save for lack of rights', () => {
  it.each([
    [null, 'elevate'],
    // Elevation itself refused: asking again would loop.
    [{ mode: 'passwordless' } as const, 'error'],
  ] as const)('elevation %j leads to %s', (elevation, next) => {
    expect(afterRefusal(elevation)).toBe(next);
  });
});

describe('closing and the conflict preview', () => {
  it.each([
    ['a\nb', 'a\nb', false],
    ['a\nb', 'a\r\nb', false],
    ['a\nb\n', 'a\r\nb', true],
    ['a', 'b', true],
  ])('text %j against saved %j asks first: %s', (text, savedText, asks) => {
    expect(closeNeedsConfirm({ text, savedText })).toBe(asks);
  });

  it('shows the first 30 lines whatever their breaks', () => {
    const lines = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
    expect(firstLines(lines.join('\r\n'))).toBe(lines.slice(0, 30).join('\n'));
    expect(firstLines('one\rtwo')).toBe('one\ntwo');
  });
});
