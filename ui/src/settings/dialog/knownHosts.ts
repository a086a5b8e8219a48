// The trusted host keys the security page lists: read when the page shows, read again
// after a deletion or on request. A failing call leaves its text for under the list.

import { createStore } from 'zustand/vanilla';
import type { Call } from '../../ipc/commands';
import { errorText } from '../../ipc/errors';
import type { KnownHost } from './types';

export interface KnownHostsState {
  // Null while the first answer is awaited.
  hosts: KnownHost[] | null;
  loading: boolean;
  error: string | null;
  refresh: () => Promise<void>;
  remove: (id: number) => Promise<void>;
}

export function createKnownHostsStore(call: Call) {
  return createStore<KnownHostsState>()((set, get) => ({
    hosts: null,
    loading: false,
    error: null,
    refresh: async () => {
      set({ loading: true });
      try {
        const hosts = await call('list_known_hosts');
        set({ hosts: Array.isArray(hosts) ? hosts : [], loading: false, error: null });
      } catch (error) {
        set({ loading: false, error: errorText(error) });
      }
    },
    remove: async (id) => {
      try {
        await call('delete_known_host', { id });
      } catch (error) {
        set({ error: errorText(error) });
        return;
      }
      await get().refresh();
    },
  }));
}
