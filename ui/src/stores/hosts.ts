// The host lists the sidebar, top bar and status bar show: hosts matching the search
// text, groups, tags and the recently used hosts, refreshed together.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import type { GroupRecord, HostRecord, TagRecord } from '../hosts/types';
import { toast } from './toasts';

// Typing settles before the lists are asked for again.
export const SEARCH_REFRESH_MS = 150;
export const RECENT_LIMIT = 5;

export interface HostsState {
  hosts: HostRecord[];
  groups: GroupRecord[];
  tags: TagRecord[];
  recent: HostRecord[];
  search: string;
  setSearch: (text: string) => void;
  // Never rejects: a failure is handed to the error reporter.
  refresh: () => Promise<void>;
}

export interface HostsDeps {
  call: Call;
  reportError: (text: string) => void;
}

export function createHostsStore(deps: HostsDeps) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // Only the newest refresh may write: an older, slower answer would show stale lists.
  let generation = 0;

  return create<HostsState>()((set, get) => ({
    hosts: [],
    groups: [],
    tags: [],
    recent: [],
    search: '',
    setSearch: (text) => {
      set({ search: text });
      clearTimeout(timer);
      timer = setTimeout(() => void get().refresh(), SEARCH_REFRESH_MS);
    },
    refresh: async () => {
      const mine = ++generation;
      const text = get().search.trim();
      try {
        const [hosts, groups, tags, recent] = await Promise.all([
          deps.call('list_hosts', { search: text === '' ? null : text }),
          deps.call('list_groups'),
          deps.call('list_tags'),
          deps.call('list_recent_hosts', { limit: RECENT_LIMIT }),
        ]);
        if (mine === generation) set({ hosts, groups, tags, recent });
      } catch (error) {
        if (mine === generation) deps.reportError(errorText(error));
      }
    },
  }));
}

// The recent block is hidden while a search narrows the lists.
export function shownRecent(state: Pick<HostsState, 'recent' | 'search'>): HostRecord[] {
  return state.search.trim() === '' ? state.recent : [];
}

export const useHosts = createHostsStore({ call: invoke, reportError: toast.error });
