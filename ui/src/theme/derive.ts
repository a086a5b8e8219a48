// Derives every interface colour and the sixteen terminal colours of a theme from its
// nine input colours. Where a rule has two weights, dark themes take the first.

import { BLACK, WHITE, mix, normalize, withAlpha } from './color';
import type { ThemeDefinition } from './themes';

export interface UiColors {
  bgApp: string;
  bgPanel: string;
  bgSurface: string;
  bgRaised: string;
  bgHover: string;
  bgActive: string;
  bgSunken: string;
  lineFaint: string;
  line: string;
  lineStrong: string;
  fg: string;
  fgMuted: string;
  fgFaint: string;
  fgOnAccent: string;
  accent: string;
  accentHover: string;
  accentPress: string;
  ok: string;
  warn: string;
  err: string;
  info: string;
}

export interface TerminalColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export function deriveUiColors(theme: ThemeDefinition): UiColors {
  const c = theme.colors;
  const dark = theme.mode === 'dark';
  const w = (darkWeight: number, lightWeight: number) => (dark ? darkWeight : lightWeight);
  return {
    bgApp: normalize(c.bg),
    bgPanel: normalize(c.panel),
    bgSurface: normalize(c.surface),
    bgRaised: mix(c.surface, c.fg, w(0.07, 0.04)),
    bgHover: mix(c.surface, c.fg, w(0.12, 0.07)),
    bgActive: mix(c.surface, c.fg, w(0.19, 0.13)),
    bgSunken: mix(c.bg, dark ? BLACK : WHITE, w(0.28, 0.3)),
    lineFaint: mix(c.bg, c.fg, 0.08),
    line: mix(c.bg, c.fg, w(0.17, 0.15)),
    lineStrong: mix(c.bg, c.fg, w(0.27, 0.25)),
    fg: normalize(c.fg),
    fgMuted: mix(c.fg, c.bg, w(0.33, 0.31)),
    fgFaint: mix(c.fg, c.bg, w(0.55, 0.52)),
    fgOnAccent: dark ? normalize(c.bg) : WHITE,
    accent: normalize(c.accent),
    accentHover: mix(c.accent, dark ? WHITE : BLACK, w(0.18, 0.12)),
    accentPress: mix(c.accent, BLACK, w(0.14, 0.2)),
    ok: normalize(c.ok),
    warn: normalize(c.warn),
    err: normalize(c.err),
    info: normalize(c.info),
  };
}

export function deriveTerminalColors(theme: ThemeDefinition, ui: UiColors = deriveUiColors(theme)): TerminalColors {
  const dark = theme.mode === 'dark';
  const bright = (color: string) => mix(color, dark ? WHITE : BLACK, dark ? 0.2 : 0.14);
  const magenta = mix(ui.accent, ui.fg, 0.4);
  return {
    background: ui.bgApp,
    foreground: ui.fg,
    cursor: ui.accent,
    cursorAccent: ui.bgApp,
    selectionBackground: withAlpha(ui.accent, dark ? 0.28 : 0.2),
    black: ui.line,
    red: ui.err,
    green: ui.ok,
    yellow: ui.warn,
    blue: ui.accent,
    magenta,
    cyan: ui.info,
    white: ui.fg,
    brightBlack: ui.lineStrong,
    brightRed: bright(ui.err),
    brightGreen: bright(ui.ok),
    brightYellow: bright(ui.warn),
    brightBlue: bright(ui.accent),
    brightMagenta: bright(magenta),
    brightCyan: bright(ui.info),
    brightWhite: mix(ui.fg, dark ? WHITE : BLACK, 0.12),
  };
}
