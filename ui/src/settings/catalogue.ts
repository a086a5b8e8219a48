// Every user preference: its path inside the page, the key it is stored under (in the
// back end's settings table and, prefixed, in local storage), its default and its rule.

export type Rule =
  | { kind: 'bool' }
  | { kind: 'number'; min: number; max: number; decimals: number }
  | { kind: 'enum'; values: readonly string[] }
  | { kind: 'theme' }
  | { kind: 'text' };

export interface Settings {
  theme: string;
  'appearance.uiFont': string;
  'appearance.fontMode': string;
  'appearance.artworkEnabled': boolean;
  'appearance.themeOpacity': string;
  sidebarWidth: number;
  sftpWidth: number;
  followCwd: boolean;
  'terminal.fontFamily': string;
  'terminal.fontFollowsUi': boolean;
  'terminal.fontSize': number;
  'terminal.cursorStyle': string;
  'terminal.cursorBlink': boolean;
  'terminal.scrollback': number;
  'terminal.rightClick': string;
  'terminal.recordingMaxMb': number;
  'terminal.backgroundImage': string;
  'terminal.backgroundOpacity': number;
  'terminal.backgroundFit': string;
  'terminal.backgroundBlur': number;
  'connection.timeoutSec': number;
  'connection.autoReconnect': boolean;
  'connection.defaultPort': number;
  'transfer.overwrite': string;
  'status.net': boolean;
  'status.metrics': boolean;
  'status.disk': boolean;
  'history.enabled': boolean;
  'behavior.closeToTray': boolean;
}

export type SettingPath = keyof Settings;

export interface Entry<P extends SettingPath = SettingPath> {
  path: P;
  key: string;
  default: Settings[P];
  rule: Rule;
}

const bool = { kind: 'bool' } as const;
const text = { kind: 'text' } as const;
const int = (min: number, max: number): Rule => ({ kind: 'number', min, max, decimals: 0 });
const oneOf = (...values: string[]): Rule => ({ kind: 'enum', values });

function entry<P extends SettingPath>(path: P, key: string, value: Settings[P], rule: Rule): Entry<P> {
  return { path, key, default: value, rule };
}

export const DEFAULT_TERMINAL_FONT = '"Cascadia Mono", "Cascadia Code", "JetBrains Mono", Consolas, monospace';

export const CATALOGUE: readonly Entry[] = [
  entry('theme', 'theme', 'cloud-night', { kind: 'theme' }),
  entry('appearance.uiFont', 'ui.fontFamily', 'system', text),
  entry('appearance.fontMode', 'ui.fontMode', 'theme', oneOf('theme', 'custom')),
  entry('appearance.artworkEnabled', 'ui.artworkEnabled', true, bool),
  entry('appearance.themeOpacity', 'ui.themeOpacity', '{}', text),
  entry('sidebarWidth', 'layout.sidebarWidth', 248, int(180, 460)),
  entry('sftpWidth', 'layout.sftpWidth', 288, int(220, 640)),
  entry('followCwd', 'layout.followCwd', true, bool),
  entry('terminal.fontFamily', 'term.fontFamily', DEFAULT_TERMINAL_FONT, text),
  entry('terminal.fontFollowsUi', 'term.fontFollowsUi', false, bool),
  entry('terminal.fontSize', 'layout.termFontSize', 13, int(8, 32)),
  entry('terminal.cursorStyle', 'term.cursorStyle', 'block', oneOf('block', 'underline', 'bar')),
  entry('terminal.cursorBlink', 'term.cursorBlink', true, bool),
  entry('terminal.scrollback', 'term.scrollback', 10000, int(1000, 50000)),
  entry('terminal.rightClick', 'term.rightClick', 'paste', oneOf('paste', 'none')),
  entry('terminal.recordingMaxMb', 'record.maxSizeMb', 50, int(1, 1024)),
  entry('terminal.backgroundImage', 'term.backgroundImage', '', text),
  entry('terminal.backgroundOpacity', 'term.backgroundOpacity', 0.35, { kind: 'number', min: 0.05, max: 1, decimals: 2 }),
  entry('terminal.backgroundFit', 'term.backgroundFit', 'cover', oneOf('cover', 'contain', 'tile')),
  entry('terminal.backgroundBlur', 'term.backgroundBlur', 0, int(0, 24)),
  entry('connection.timeoutSec', 'conn.timeoutSec', 15, int(5, 120)),
  entry('connection.autoReconnect', 'conn.autoReconnect', true, bool),
  entry('connection.defaultPort', 'conn.defaultPort', 22, int(1, 65535)),
  entry('transfer.overwrite', 'transfer.overwrite', 'overwrite', oneOf('overwrite', 'skip')),
  entry('status.net', 'status.net', true, bool),
  entry('status.metrics', 'status.metrics', true, bool),
  entry('status.disk', 'status.disk', true, bool),
  entry('history.enabled', 'history.enabled', true, bool),
  entry('behavior.closeToTray', 'behavior.closeToTray', true, bool),
];

// A stored key that earlier versions wrote; wherever it is found it is deleted, unread.
export const OBSOLETE_KEY = 'term.colorScheme';

export function entryOf<P extends SettingPath>(path: P): Entry<P> {
  return CATALOGUE.find((e) => e.path === path) as Entry<P>;
}

export function defaultSettings(): Settings {
  return Object.fromEntries(CATALOGUE.map((e) => [e.path, e.default])) as unknown as Settings;
}
