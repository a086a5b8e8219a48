// The terminal-tab model as plain functions over an ordered list and the active id:
// opening, closing, reconnecting, duplicating and stepping, and the form kept in local
// storage so a reload brings the tabs back (as "paused": sessions never survive it).

import { isRecord, parseRecord } from '../core/json';

export type TabStatus = 'connecting' | 'connected' | 'reconnecting' | 'failed' | 'closed' | 'paused';

export interface Tab {
  id: string;
  hostId: number;
  alias: string;
  username: string;
  address: string;
  port: number;
  status: TabStatus;
  error?: string;
}

export interface TabHost {
  id: number;
  alias: string;
  username: string;
  address: string;
  port: number;
}

export interface TabList {
  tabs: Tab[];
  activeId: string | null;
}

export const EMPTY: TabList = { tabs: [], activeId: null };

// The id is also the session id the back end knows the tab's session by, so it must
// never repeat within a page load, nor collide with one from before a reload.
export function tabIdMaker(now: () => number = Date.now): () => string {
  let counter = 0;
  return () => `tab-${++counter}-${now()}`;
}

export type StatusDot = 'ok' | 'warn pulse' | 'err' | 'idle';

export function statusView(status: TabStatus): { dot: StatusDot; label: string } {
  switch (status) {
    case 'connected':
      return { dot: 'ok', label: '已连接' };
    case 'connecting':
      return { dot: 'warn pulse', label: '连接中' };
    case 'reconnecting':
      return { dot: 'warn pulse', label: '重连中' };
    case 'failed':
      return { dot: 'err', label: '连接失败' };
    case 'paused':
      return { dot: 'idle', label: '未连接' };
    default:
      return { dot: 'idle', label: '已断开' };
  }
}

function fresh(tab: Tab, id: string): Tab {
  const { error: _dropped, ...rest } = tab;
  return { ...rest, id, status: 'connecting' };
}

export function activeTab(list: TabList): Tab | null {
  return list.tabs.find((t) => t.id === list.activeId) ?? null;
}

// A host that already has a tab gets that tab activated, never a second one.
export function openHost(list: TabList, host: TabHost, newId: string): TabList {
  const existing = list.tabs.find((t) => t.hostId === host.id);
  if (existing) return { ...list, activeId: existing.id };
  const tab: Tab = {
    id: newId,
    hostId: host.id,
    alias: host.alias,
    username: host.username,
    address: host.address,
    port: host.port,
    status: 'connecting',
  };
  return { tabs: [...list.tabs, tab], activeId: newId };
}

export function activate(list: TabList, id: string): TabList {
  return list.tabs.some((t) => t.id === id) ? { ...list, activeId: id } : list;
}

export function activateIndex(list: TabList, index: number): TabList {
  const tab = list.tabs[index];
  return tab ? { ...list, activeId: tab.id } : list;
}

// Closing the active tab activates the one that slides into its place, else the last.
export function closeTab(list: TabList, id: string): TabList {
  const index = list.tabs.findIndex((t) => t.id === id);
  if (index < 0) return list;
  const tabs = list.tabs.filter((t) => t.id !== id);
  if (list.activeId !== id) return { ...list, tabs };
  const next = tabs[index] ?? tabs[tabs.length - 1];
  return { tabs, activeId: next?.id ?? null };
}

export function closeHostTabs(list: TabList, hostId: number): TabList {
  const tabs = list.tabs.filter((t) => t.hostId !== hostId);
  if (tabs.length === list.tabs.length) return list;
  const keeps = tabs.some((t) => t.id === list.activeId);
  return { tabs, activeId: keeps ? list.activeId : (tabs[0]?.id ?? null) };
}

// Same place, new session: the new id makes the terminal view start over.
export function reconnectTab(list: TabList, id: string, newId: string): TabList {
  if (!list.tabs.some((t) => t.id === id)) return list;
  return {
    tabs: list.tabs.map((t) => (t.id === id ? fresh(t, newId) : t)),
    activeId: list.activeId === id ? newId : list.activeId,
  };
}

export function duplicateTab(list: TabList, id: string, newId: string): TabList {
  const index = list.tabs.findIndex((t) => t.id === id);
  if (index < 0) return list;
  const tabs = [...list.tabs];
  tabs.splice(index + 1, 0, fresh(list.tabs[index]!, newId));
  return { tabs, activeId: newId };
}

export function renameHost(list: TabList, hostId: number, alias: string): TabList {
  if (!list.tabs.some((t) => t.hostId === hostId)) return list;
  return { ...list, tabs: list.tabs.map((t) => (t.hostId === hostId ? { ...t, alias } : t)) };
}

export function stepTab(list: TabList, delta: 1 | -1): TabList {
  const count = list.tabs.length;
  if (count < 2) return list;
  const index = list.tabs.findIndex((t) => t.id === list.activeId);
  const next = index < 0 ? 0 : (index + delta + count) % count;
  return { ...list, activeId: list.tabs[next]!.id };
}

export function setStatus(list: TabList, id: string, status: TabStatus, error?: string): TabList {
  if (!list.tabs.some((t) => t.id === id)) return list;
  return {
    ...list,
    tabs: list.tabs.map((t) => {
      if (t.id !== id) return t;
      const { error: _old, ...rest } = t;
      return error === undefined ? { ...rest, status } : { ...rest, status, error };
    }),
  };
}

export interface PersistedTabs {
  activeIndex: number;
  tabs: { hostId: number; alias: string; username: string; address: string; port: number }[];
}

export function toPersisted(list: TabList): PersistedTabs {
  return {
    activeIndex: list.tabs.findIndex((t) => t.id === list.activeId),
    tabs: list.tabs.map(({ hostId, alias, username, address, port }) => ({ hostId, alias, username, address, port })),
  };
}

function isPersistedTab(value: unknown): value is PersistedTabs['tabs'][number] {
  return (
    isRecord(value) &&
    Number.isSafeInteger(value.hostId) &&
    typeof value.alias === 'string' &&
    typeof value.username === 'string' &&
    typeof value.address === 'string' &&
    Number.isSafeInteger(value.port)
  );
}

// Unreadable text gives no tabs; an unreadable entry is left out. The active tab is the
// one stored as active, else the last.
export function restore(text: string | null, newId: () => string): TabList {
  if (text === null) return EMPTY;
  const stored = parseRecord(text);
  if (!stored || !Array.isArray(stored.tabs)) return EMPTY;
  let activeId: string | null = null;
  const tabs: Tab[] = [];
  stored.tabs.forEach((entry, index) => {
    if (!isPersistedTab(entry)) return;
    const { hostId, alias, username, address, port } = entry;
    const tab: Tab = { id: newId(), hostId, alias, username, address, port, status: 'paused' };
    tabs.push(tab);
    if (index === stored.activeIndex) activeId = tab.id;
  });
  return { tabs, activeId: activeId ?? tabs[tabs.length - 1]?.id ?? null };
}
