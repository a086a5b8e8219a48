// The tab store: the open terminal tabs, the active one, each tab's working directory
// and the pending host-key trust prompt. Every change of the tabs is written to local
// storage under "vorpex.open_tabs"; a page load rebuilds them from there.

import { create } from 'zustand';
import { localStorageOrNull } from '../core/storage';
import type { Call } from '../ipc/commands';
import { invoke } from '../ipc/invoke';
import { toast } from './toasts';
import * as list from './tabList';
import type { Tab, TabHost, TabList, TabStatus } from './tabList';

export type { Tab, TabHost, TabStatus } from './tabList';

export const OPEN_TABS_KEY = 'vorpex.open_tabs';

export interface TrustPrompt {
  tabId: string;
  address: string;
  port: number;
  algo: string;
  fingerprint: string;
  // Present when the host showed a different key than the one trusted before.
  storedFingerprint?: string;
}

export interface TabsState extends TabList {
  cwds: Record<string, string>;
  trustPrompt: TrustPrompt | null;
  openTab: (host: TabHost) => void;
  activateTab: (id: string) => void;
  activateIndex: (index: number) => void;
  closeTab: (id: string) => void;
  closeHostTabs: (hostId: number) => void;
  reconnectTab: (id: string) => void;
  duplicateTab: (id: string) => void;
  renameHost: (hostId: number, alias: string) => void;
  nextTab: () => void;
  previousTab: () => void;
  setStatus: (id: string, status: TabStatus, error?: string) => void;
  setCwd: (id: string, path: string) => void;
  setTrustPrompt: (prompt: TrustPrompt | null) => void;
  trustHostKey: () => Promise<void>;
  cancelTrust: () => void;
}

export interface TabsDeps {
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  newId: () => string;
  call: Call;
  reportError: (error: unknown) => void;
}

function readStored(storage: TabsDeps['storage']): string | null {
  try {
    return storage?.getItem(OPEN_TABS_KEY) ?? null;
  } catch {
    return null;
  }
}

export function createTabsStore(deps: TabsDeps) {
  const store = create<TabsState>()((set, get) => {
    const apply = (change: (l: TabList) => TabList) => {
      const state = get();
      const next = change({ tabs: state.tabs, activeId: state.activeId });
      if (next.tabs === state.tabs && next.activeId === state.activeId) return;
      const live = new Set(next.tabs.map((t) => t.id));
      const cwds = Object.fromEntries(Object.entries(state.cwds).filter(([id]) => live.has(id)));
      set({ ...next, cwds });
    };
    return {
      ...list.restore(readStored(deps.storage), deps.newId),
      cwds: {},
      trustPrompt: null,
      openTab: (host) => apply((l) => list.openHost(l, host, deps.newId())),
      activateTab: (id) => apply((l) => list.activate(l, id)),
      activateIndex: (index) => apply((l) => list.activateIndex(l, index)),
      closeTab: (id) => apply((l) => list.closeTab(l, id)),
      closeHostTabs: (hostId) => apply((l) => list.closeHostTabs(l, hostId)),
      reconnectTab: (id) => apply((l) => list.reconnectTab(l, id, deps.newId())),
      duplicateTab: (id) => apply((l) => list.duplicateTab(l, id, deps.newId())),
      renameHost: (hostId, alias) => apply((l) => list.renameHost(l, hostId, alias)),
      nextTab: () => apply((l) => list.stepTab(l, 1)),
      previousTab: () => apply((l) => list.stepTab(l, -1)),
      setStatus: (id, status, error) => apply((l) => list.setStatus(l, id, status, error)),
      setCwd: (id, path) => {
        if (get().tabs.some((t) => t.id === id)) set({ cwds: { ...get().cwds, [id]: path } });
      },
      setTrustPrompt: (prompt) => set({ trustPrompt: prompt }),
      trustHostKey: async () => {
        const prompt = get().trustPrompt;
        if (!prompt) return;
        set({ trustPrompt: null });
        try {
          await deps.call('trust_host_key', {
            host: prompt.address,
            port: prompt.port,
            algo: prompt.algo,
            fingerprint: prompt.fingerprint,
          });
          get().reconnectTab(prompt.tabId);
        } catch (error) {
          deps.reportError(error);
        }
      },
      cancelTrust: () => {
        const prompt = get().trustPrompt;
        if (!prompt) return;
        set({ trustPrompt: null });
        const text = prompt.storedFingerprint ? '主机密钥已变更，未确认更新，已取消连接' : '未信任主机密钥，已取消连接';
        get().setStatus(prompt.tabId, 'failed', text);
      },
    };
  });

  store.subscribe((state, previous) => {
    if (state.tabs === previous.tabs && state.activeId === previous.activeId) return;
    try {
      deps.storage?.setItem(OPEN_TABS_KEY, JSON.stringify(list.toPersisted(state)));
    } catch {
      // A full or disabled storage only costs the tabs of the next start.
    }
  });
  return store;
}

export const useTabs = createTabsStore({
  storage: localStorageOrNull(),
  newId: list.tabIdMaker(),
  call: invoke,
  reportError: toast.error,
});

export function useActiveTab(): Tab | null {
  return useTabs((s) => list.activeTab(s));
}
