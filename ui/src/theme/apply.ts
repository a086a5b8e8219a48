// Applying a theme to the page: the root element's theme attributes and custom
// properties, then the "vorpex:themechange" event that terminal views follow.

import { withAlpha } from './color';
import { deriveTerminalColors, deriveUiColors, type TerminalColors, type UiColors } from './derive';
import { parseThemeOpacity } from './opacity';
import { SHAPES, familyOf, findTheme, uiFontFamily, type ShapeId, type ThemeMode } from './themes';

export const THEME_CHANGE_EVENT = 'vorpex:themechange';

export interface ResolvedTheme {
  id: string;
  name: string;
  mode: ThemeMode;
  family: string | null;
  shape: ShapeId;
  artwork: boolean;
  ui: UiColors;
  terminal: TerminalColors;
}

export interface ThemeOptions {
  themeId: string;
  fontMode: string;
  uiFont: string;
  themeOpacity: string;
}

export interface ThemeStyle {
  theme: ResolvedTheme;
  attributes: Record<string, string>;
  properties: Record<string, string>;
}

export function resolveTheme(id: string): ResolvedTheme {
  const definition = findTheme(id);
  const family = familyOf(definition.id);
  const ui = deriveUiColors(definition);
  return {
    id: definition.id,
    name: definition.name,
    mode: definition.mode,
    family: family?.id ?? null,
    shape: family?.shape ?? 'round',
    artwork: family?.artwork ?? false,
    ui,
    terminal: deriveTerminalColors(definition, ui),
  };
}

const UI_PROPERTIES: [string, keyof UiColors][] = [
  ['--bg-app', 'bgApp'],
  ['--bg-panel', 'bgPanel'],
  ['--bg-surface', 'bgSurface'],
  ['--bg-raised', 'bgRaised'],
  ['--bg-hover', 'bgHover'],
  ['--bg-active', 'bgActive'],
  ['--bg-sunken', 'bgSunken'],
  ['--line-faint', 'lineFaint'],
  ['--line', 'line'],
  ['--line-strong', 'lineStrong'],
  ['--fg', 'fg'],
  ['--fg-muted', 'fgMuted'],
  ['--fg-faint', 'fgFaint'],
  ['--fg-on-accent', 'fgOnAccent'],
  ['--accent', 'accent'],
  ['--accent-hover', 'accentHover'],
  ['--accent-press', 'accentPress'],
  ['--ok', 'ok'],
  ['--warn', 'warn'],
  ['--err', 'err'],
  ['--info', 'info'],
];

const TERMINAL_PROPERTIES: [string, keyof TerminalColors][] = [
  ['--term-bg', 'background'],
  ['--term-fg', 'foreground'],
  ['--term-cursor', 'cursor'],
  ['--term-sel', 'selectionBackground'],
  ['--term-black', 'black'],
  ['--term-red', 'red'],
  ['--term-green', 'green'],
  ['--term-yellow', 'yellow'],
  ['--term-blue', 'blue'],
  ['--term-magenta', 'magenta'],
  ['--term-cyan', 'cyan'],
  ['--term-white', 'white'],
  ['--term-bright-black', 'brightBlack'],
  ['--term-bright-red', 'brightRed'],
  ['--term-bright-green', 'brightGreen'],
  ['--term-bright-yellow', 'brightYellow'],
  ['--term-bright-blue', 'brightBlue'],
  ['--term-bright-magenta', 'brightMagenta'],
  ['--term-bright-cyan', 'brightCyan'],
  ['--term-bright-white', 'brightWhite'],
];

export function themeStyle(options: ThemeOptions): ThemeStyle {
  const theme = resolveTheme(options.themeId);
  const shape = SHAPES[theme.shape];
  const family = familyOf(theme.id);
  const override = parseThemeOpacity(options.themeOpacity)[`${theme.family}:${theme.mode}`];
  const veil = override?.panel ?? shape.veil;
  const font = options.fontMode === 'custom' ? options.uiFont : (family?.font ?? 'system');
  const ui = theme.ui;

  const properties: Record<string, string> = {
    '--r-sm': `${shape.radii[0]}px`,
    '--r-md': `${shape.radii[1]}px`,
    '--r-lg': `${shape.radii[2]}px`,
    '--r-xl': `${shape.radii[3]}px`,
    '--r-pill': `${shape.pill}px`,
    '--veil-panel': String(veil),
    '--dur': `${shape.durationMs}ms`,
    '--ease': shape.easing,
    '--ls-label': shape.labelSpacing,
    '--fw-label': String(shape.labelWeight),
    '--font-ui': uiFontFamily(font),
  };
  for (const [name, key] of UI_PROPERTIES) properties[name] = ui[key];
  properties['--accent-dim'] = withAlpha(ui.accent, 0.14);
  properties['--accent-line'] = withAlpha(ui.accent, 0.34);
  properties['--accent-glow'] = withAlpha(ui.accent, 0.42);
  for (const kind of ['ok', 'warn', 'err', 'info'] as const) properties[`--${kind}-dim`] = withAlpha(ui[kind], 0.14);
  properties['--bg-panel-veil'] = withAlpha(ui.bgPanel, veil);
  properties['--bg-surface-veil'] = withAlpha(ui.bgSurface, veil);
  properties['--scroll-thumb'] = ui.lineStrong;
  properties['--scroll-thumb-hover'] = ui.line;
  for (const [name, key] of TERMINAL_PROPERTIES) properties[name] = theme.terminal[key];

  const attributes = {
    'data-theme': theme.mode,
    'data-theme-family': theme.family ?? '',
    'data-theme-shape': theme.shape,
  };
  return { theme, attributes, properties };
}

let applied: ResolvedTheme = resolveTheme('');

// The theme last applied to the page; the default one before the first application.
export function currentTheme(): ResolvedTheme {
  return applied;
}

type Root = Pick<HTMLElement, 'setAttribute'> & { style: Pick<CSSStyleDeclaration, 'setProperty'> };

export function applyTheme(
  options: ThemeOptions,
  root: Root = document.documentElement,
  target: EventTarget = window,
): ResolvedTheme {
  const style = themeStyle(options);
  for (const [name, value] of Object.entries(style.attributes)) root.setAttribute(name, value);
  for (const [name, value] of Object.entries(style.properties)) root.style.setProperty(name, value);
  applied = style.theme;
  target.dispatchEvent(new CustomEvent<ResolvedTheme>(THEME_CHANGE_EVENT, { detail: style.theme }));
  return style.theme;
}
