// The editor-tab model as plain functions over the ordered tabs and the active id:
// opening, text changes, saving and reloading, closing, following the terminal tabs, and
// the form kept in local storage so unsaved edits survive a restart.

import { isRecord, parseRecord, type JsonRecord } from '../core/json';
import { decodeContent, nameFromPath } from './text';
import type { Baseline, EditorFile } from './types';

export interface EditorTab {
  id: string;
  sessionId: string;
  hostId: number;
  alias: string;
  path: string;
  name: string;
  meta: EditorFile;
  text: string;
  savedText: string;
  baseline: Baseline;
  dirty: boolean;
  // The editor has not taken the text yet.
  loading: boolean;
  error: string | null;
}

export interface EditorList {
  tabs: EditorTab[];
  activeId: string | null;
}

export interface TerminalRef {
  id: string;
  hostId: number;
  alias: string;
}

export const NO_EDITORS: EditorList = { tabs: [], activeId: null };

export function editorIdMaker(now: () => number = Date.now): () => string {
  let counter = 0;
  return () => `editor-${++counter}-${now()}`;
}

export function activeEditor(list: EditorList): EditorTab | null {
  return list.tabs.find((t) => t.id === list.activeId) ?? null;
}

function update(list: EditorList, id: string, change: (tab: EditorTab) => EditorTab): EditorList {
  return { ...list, tabs: list.tabs.map((t) => (t.id === id ? change(t) : t)) };
}

// A file already open for the same session is activated, never opened twice.
export function openFile(list: EditorList, terminal: TerminalRef, meta: EditorFile, newId: string): EditorList {
  const existing = list.tabs.find((t) => t.sessionId === terminal.id && t.path === meta.path);
  if (existing) return { ...list, activeId: existing.id };
  const tab: EditorTab = {
    id: newId,
    sessionId: terminal.id,
    hostId: terminal.hostId,
    alias: terminal.alias,
    path: meta.path,
    name: nameFromPath(meta.path),
    meta,
    text: '',
    savedText: decodeContent(meta.contentBase64),
    baseline: meta.baseline,
    dirty: false,
    loading: true,
    error: null,
  };
  return { tabs: [...list.tabs, tab], activeId: newId };
}

export function setText(list: EditorList, id: string, text: string): EditorList {
  return update(list, id, (t) => ({ ...t, text, dirty: t.loading ? t.dirty : text !== t.savedText }));
}

// The editor has taken the document: it becomes the tab's text.
export function finishLoading(list: EditorList, id: string, text: string): EditorList {
  return update(list, id, (t) => ({ ...t, text, loading: false }));
}

export function markSaved(list: EditorList, id: string, text: string, baseline: Baseline): EditorList {
  return update(list, id, (t) => ({ ...t, savedText: text, baseline, dirty: t.text !== text }));
}

export function reloaded(list: EditorList, id: string, meta: EditorFile): EditorList {
  const text = decodeContent(meta.contentBase64);
  return update(list, id, (t) => ({ ...t, meta, path: meta.path, name: nameFromPath(meta.path), text, savedText: text, baseline: meta.baseline, dirty: false }));
}

export function activate(list: EditorList, id: string): EditorList {
  return list.tabs.some((t) => t.id === id) ? { ...list, activeId: id } : list;
}

// With no active tab the first one is shown, so restored tabs reopen the editor.
function settleActive(list: EditorList): EditorList {
  if (list.activeId !== null && list.tabs.some((t) => t.id === list.activeId)) return list;
  return { ...list, activeId: list.tabs[0]?.id ?? null };
}

export function closeEditor(list: EditorList, id: string): EditorList {
  if (!list.tabs.some((t) => t.id === id)) return list;
  return settleActive({ tabs: list.tabs.filter((t) => t.id !== id), activeId: list.activeId === id ? null : list.activeId });
}

// A tab whose terminal tab went away moves to the first terminal tab of its host, or
// closes when the host has none left.
export function attach(list: EditorList, terminals: readonly TerminalRef[]): EditorList {
  const live = new Set(terminals.map((t) => t.id));
  let changed = false;
  const tabs: EditorTab[] = [];
  for (const tab of list.tabs) {
    if (live.has(tab.sessionId)) {
      tabs.push(tab);
      continue;
    }
    changed = true;
    const home = terminals.find((t) => t.hostId === tab.hostId);
    if (home) tabs.push({ ...tab, sessionId: home.id, alias: home.alias });
  }
  const next = changed ? { ...list, tabs } : list;
  return settleActive(next);
}

export interface PersistedEditor {
  sessionId: string;
  hostId: number;
  alias: string;
  meta: EditorFile;
  text: string;
  savedText: string;
  baseline: Baseline;
  dirty: boolean;
}

// The content is dropped: the saved text carries it, and storage space is small.
export function toPersisted(list: EditorList): { tabs: PersistedEditor[] } {
  return {
    tabs: list.tabs.map((t) => ({
      sessionId: t.sessionId,
      hostId: t.hostId,
      alias: t.alias,
      meta: { ...t.meta, contentBase64: '' },
      text: t.text,
      savedText: t.savedText,
      baseline: t.baseline,
      dirty: t.dirty,
    })),
  };
}

function isBaseline(v: unknown): v is Baseline {
  return isRecord(v) && typeof v.size === 'number' && typeof v.mtime === 'number' && typeof v.sha256 === 'string';
}

function isMeta(v: unknown): v is EditorFile {
  if (!isRecord(v) || typeof v.path !== 'string' || !isBaseline(v.baseline)) return false;
  const flags = ['bom', 'readOnly', 'needsElevation', 'softLimitMode'].every((k) => typeof v[k] === 'boolean');
  return flags && ['lf', 'crlf', 'none'].includes(v.eol as string) && typeof v.language === 'string';
}

function restoreOne(v: JsonRecord, id: string): EditorTab | null {
  const { sessionId, hostId, alias, meta, text, savedText, baseline, dirty } = v;
  if (typeof sessionId !== 'string' || typeof hostId !== 'number' || typeof alias !== 'string') return null;
  if (!isMeta(meta) || !isBaseline(baseline) || typeof text !== 'string' || typeof savedText !== 'string') return null;
  if (typeof dirty !== 'boolean') return null;
  // A tab stored before its editor took the text has an empty one; unedited, the saved
  // text is the content.
  const shown = dirty ? text : savedText;
  return { id, sessionId, hostId, alias, path: meta.path, name: nameFromPath(meta.path), meta, text: shown, savedText, baseline, dirty, loading: false, error: null };
}

export function restore(stored: string | null, newId: () => string): EditorList {
  const data = stored === null ? null : parseRecord(stored);
  if (!data || !Array.isArray(data.tabs)) return NO_EDITORS;
  const tabs: EditorTab[] = [];
  for (const v of data.tabs) {
    const tab = isRecord(v) ? restoreOne(v, newId()) : null;
    if (tab) tabs.push(tab);
  }
  return settleActive({ tabs, activeId: null });
}
