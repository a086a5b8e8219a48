// Derived colours of all ten themes against values worked out separately from the
// rules, so a wrong weight or a swapped dark/light pair shows up per theme.

import { describe, expect, it } from 'vitest';
import { deriveTerminalColors, deriveUiColors } from './derive';
import { THEMES, findTheme } from './themes';

const expected: [string, Record<string, string>][] = [
  ['cloud-night', { bgRaised: '#3d3b56', bgActive: '#54516c', bgSunken: '#141321', line: '#403e52', fgMuted: '#a8a4ba', fgFaint: '#7a778c', accentHover: '#c6b4ff', accentPress: '#9f8ddb', magenta: '#cebfff', brightRed: '#ffafb9', brightMagenta: '#d8ccff', brightWhite: '#efebff' }],
  ['cloud-day', { bgRaised: '#f7f7f8', bgActive: '#e6e4e9', bgSunken: '#f9f7ff', line: '#dbd6e6', fgMuted: '#756f8c', fgFaint: '#9d97af', accentHover: '#6c55b8', accentPress: '#624ea7', magenta: '#614fa1', brightRed: '#ad445b', brightMagenta: '#53448a', brightWhite: '#342d4d' }],
  ['peach-night', { bgRaised: '#4f3e48', bgActive: '#66555d', bgSunken: '#1e161b', line: '#4e4247', fgMuted: '#b9a9a8', fgFaint: '#8a7c7d', accentHover: '#ffc1ad', accentPress: '#db9a85', magenta: '#ffcaba', brightRed: '#ffa5a5', brightMagenta: '#ffd5c8', brightWhite: '#ffefeb' }],
  ['peach-day', { bgRaised: '#f8f7f7', bgActive: '#e7e4e4', bgSunken: '#fffaf7', line: '#e4dad5', fgMuted: '#82706b', fgFaint: '#a89994', accentHover: '#bf6245', accentPress: '#ae593e', magenta: '#a05741', brightRed: '#a94141', brightMagenta: '#8a4b38', brightWhite: '#412d28' }],
  ['starry-night', { bgRaised: '#3b3b59', bgActive: '#51516e', bgSunken: '#131325', line: '#3e3e56', fgMuted: '#a4a3bc', fgFaint: '#77768f', accentHover: '#aea6ff', accentPress: '#867edb', magenta: '#bab4ff', brightRed: '#f5a3ad', brightMagenta: '#c8c3ff', brightWhite: '#ebe9ff' }],
  ['starry-day', { bgRaised: '#f7f7f9', bgActive: '#e5e5ea', bgSunken: '#f9faff', line: '#dadbe7', fgMuted: '#727490', fgFaint: '#9a9cb2', accentHover: '#5e56b1', accentPress: '#564ea1', magenta: '#56519e', brightRed: '#a54959', brightMagenta: '#4a4688', brightWhite: '#303153' }],
  ['mint-night', { bgRaised: '#324d44', bgActive: '#49645b', bgSunken: '#0e1b18', line: '#374b46', fgMuted: '#9fb7af', fgFaint: '#728881', accentHover: '#95e6c5', accentPress: '#6cc19e', magenta: '#a7ecd0', brightRed: '#ffa5a5', brightMagenta: '#b9f0d9', brightWhite: '#e7fff5' }],
  ['mint-day', { bgRaised: '#f6f8f7', bgActive: '#e3e7e5', bgSunken: '#f6fcf9', line: '#d3e0db', fgMuted: '#657d75', fgFaint: '#90a49c', accentHover: '#288b69', accentPress: '#257e5f', magenta: '#2b7a5f', brightRed: '#a54545', brightMagenta: '#256952', brightWhite: '#213d33' }],
  ['pure-black', { bgRaised: '#1d1d1d', bgActive: '#393939', bgSunken: '#000000', line: '#2a2a2a', fgMuted: '#a4a4a4', fgFaint: '#6e6e6e', accentHover: '#f3f3f3', accentPress: '#cecece', magenta: '#f2f2f2', brightRed: '#f3aeae', brightMagenta: '#f5f5f5', brightWhite: '#f6f6f6' }],
  ['pure-white', { bgRaised: '#f1f1f1', bgActive: '#dbdbdb', bgSunken: '#ffffff', line: '#dbdbdb', fgMuted: '#585858', fgFaint: '#8b8b8b', accentHover: '#121212', accentPress: '#101010', magenta: '#111111', brightRed: '#9a2f28', brightMagenta: '#0f0f0f', brightWhite: '#0b0b0b' }],
];

describe('theme derivation', () => {
  it('covers every theme', () => {
    expect(expected.map(([id]) => id)).toEqual(THEMES.map((t) => t.id));
  });

  it.each(expected)('%s', (id, want) => {
    const theme = findTheme(id);
    const ui = deriveUiColors(theme);
    const term = deriveTerminalColors(theme);
    const got: Record<string, string> = {
      bgRaised: ui.bgRaised, bgActive: ui.bgActive, bgSunken: ui.bgSunken, line: ui.line,
      fgMuted: ui.fgMuted, fgFaint: ui.fgFaint, accentHover: ui.accentHover, accentPress: ui.accentPress,
      magenta: term.magenta, brightRed: term.brightRed, brightMagenta: term.brightMagenta, brightWhite: term.brightWhite,
    };
    expect(got).toEqual(want);
    // The direct assignments: the palette's own colours in their places.
    const c = theme.colors;
    expect(ui.fgOnAccent).toBe(theme.mode === 'dark' ? c.bg.toLowerCase() : '#ffffff');
    expect([term.black, term.red, term.green, term.yellow, term.blue, term.cyan, term.white, term.brightBlack]).toEqual(
      [ui.line, c.err, c.ok, c.warn, c.accent, c.info, c.fg, ui.lineStrong].map((v) => v.toLowerCase()),
    );
    expect(term.selectionBackground).toMatch(theme.mode === 'dark' ? /, 0\.28\)$/ : /, 0\.2\)$/);
    expect([term.background, term.cursorAccent, term.cursor]).toEqual([c.bg, c.bg, c.accent].map((v) => v.toLowerCase()));
  });
});
