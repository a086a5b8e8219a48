// The settings dialog's draft: the pages and their keys, edits and page resets, what
// the save reports, which background copies to delete, and the per-theme opacity
// overrides that the sliders write. Plain functions, so every rule is testable alone.

import { CATALOGUE, entryOf, type SettingPath, type Settings } from '../catalogue';
import { parseThemeOpacity, type OpacityOverride } from '../../theme/opacity';

export type PageId = 'appearance' | 'terminal' | 'connection' | 'transfer' | 'status' | 'security';

export interface PageInfo {
  id: PageId;
  label: string;
  keys: readonly SettingPath[];
}

export const PAGES: readonly PageInfo[] = [
  {
    id: 'appearance',
    label: '主题与背景',
    keys: [
      'theme', 'appearance.uiFont', 'appearance.fontMode', 'appearance.artworkEnabled', 'appearance.themeOpacity',
      'terminal.backgroundImage', 'terminal.backgroundOpacity', 'terminal.backgroundFit', 'terminal.backgroundBlur',
      'sidebarWidth', 'sftpWidth',
    ],
  },
  {
    id: 'terminal',
    label: '终端',
    keys: [
      'terminal.fontFamily', 'terminal.fontFollowsUi', 'terminal.fontSize', 'terminal.cursorStyle',
      'terminal.cursorBlink', 'terminal.scrollback', 'terminal.rightClick', 'terminal.recordingMaxMb',
    ],
  },
  { id: 'connection', label: '连接', keys: ['connection.timeoutSec', 'connection.autoReconnect', 'connection.defaultPort'] },
  { id: 'transfer', label: '传输', keys: ['transfer.overwrite'] },
  { id: 'status', label: '状态栏', keys: ['status.net', 'status.metrics', 'status.disk'] },
  {
    id: 'security',
    label: '安全与诊断',
    keys: ['history.enabled', 'status.net', 'status.metrics', 'status.disk', 'behavior.closeToTray'],
  },
];

export function pageKeys(id: PageId): readonly SettingPath[] {
  return PAGES.find((p) => p.id === id)!.keys;
}

export interface Draft {
  values: Settings;
  resets: ReadonlySet<SettingPath>;
}

export function startDraft(current: Settings): Draft {
  return { values: current, resets: new Set() };
}

// A later edit of a key marked for reset takes the mark away.
export function editDraft<P extends SettingPath>(draft: Draft, path: P, value: Settings[P]): Draft {
  const resets = new Set(draft.resets);
  resets.delete(path);
  return { values: { ...draft.values, [path]: value }, resets };
}

export function resetKeys(draft: Draft, keys: readonly SettingPath[]): Draft {
  const values = { ...draft.values } as Record<string, unknown>;
  const resets = new Set(draft.resets);
  for (const path of keys) {
    values[path] = entryOf(path).default;
    resets.add(path);
  }
  return { values: values as unknown as Settings, resets };
}

export function isDirty(draft: Draft, current: Settings): boolean {
  return draft.resets.size > 0 || CATALOGUE.some((e) => draft.values[e.path] !== current[e.path]);
}

const NEXT_CONNECTION: ReadonlySet<SettingPath> = new Set(['connection.timeoutSec', 'connection.defaultPort']);

export interface SaveNotice {
  kind: 'info' | 'success';
  text: string;
}

export function saveNotice(changed: readonly SettingPath[], anyReset: boolean): SaveNotice {
  if (changed.length === 0 && !anyReset) return { kind: 'info', text: '没有需要保存的修改' };
  if (changed.length > 0 && changed.every((p) => NEXT_CONNECTION.has(p))) {
    return { kind: 'success', text: '已保存；当前会话不变，新建连接时生效' };
  }
  if (changed.length === 0) return { kind: 'success', text: '已恢复默认并保存' };
  if (changed.some((p) => NEXT_CONNECTION.has(p))) {
    return { kind: 'success', text: '已保存并立即应用；建连超时 / 默认端口将在新建连接时生效' };
  }
  return { kind: 'success', text: '已保存并立即应用' };
}

// Copies made while the dialog was open, in the order they were chosen. Discarding
// (saved is null) drops them all; saving keeps the one in use, and drops the copy that
// was in use before when the saved value replaced it.
export function copiesToDelete(chosen: readonly string[], previous: string, saved: string | null): string[] {
  if (saved === null) return [...chosen];
  const doomed = chosen.filter((p) => p !== saved);
  if (saved !== previous && previous !== '' && !doomed.includes(previous)) doomed.push(previous);
  return doomed;
}

export type OpacityField = keyof OpacityOverride;

// A value within this distance of the default counts as the default.
const SAME = 0.001;

// Writes one field of the override for a theme's "{family}:{mode}" key; a value at the
// default removes the field, and an entry left empty is removed.
export function withOpacity(text: string, key: string, field: OpacityField, value: number, fallback: number): string {
  const all = parseThemeOpacity(text);
  const entry: OpacityOverride = { ...all[key] };
  if (Math.abs(value - fallback) <= SAME) delete entry[field];
  else entry[field] = Math.round(value * 100) / 100;
  if (entry.artwork === undefined && entry.panel === undefined) delete all[key];
  else all[key] = entry;
  return JSON.stringify(all);
}
