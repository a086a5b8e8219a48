// The command history the history dialog lists: asked for again once typing or the
// host scope settles, only the newest answer shown, and emptied on request. A failure
// is handed to the error reporter; an unreadable list shows as empty.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { invoke } from '../ipc/invoke';
import { toast } from '../stores/toasts';
import type { HistoryEntry } from './types';

// Typing settles before the history is asked for again.
export const QUERY_DELAY_MS = 180;
export const HISTORY_LIMIT = 300;

export interface HistoryFilter {
  // Null for the history of every host.
  hostId: number | null;
  query: string;
}

export interface HistoryState {
  // Null until the first answer since the dialog opened.
  entries: HistoryEntry[] | null;
  search: (filter: HistoryFilter) => void;
  // Empties the history the filter's scope covers, then asks for the list again.
  clear: () => Promise<void>;
  close: () => void;
}

export interface HistoryDeps {
  call: Call;
  reportError: (error: unknown) => void;
}

export function createHistoryStore(deps: HistoryDeps) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let filter: HistoryFilter | null = null;
  // Only the newest request may write: an older, slower answer would show a stale list.
  let generation = 0;

  return create<HistoryState>()((set, get) => {
    const read = (mine: number, { hostId, query }: HistoryFilter) =>
      deps.call('list_command_history', { hostId, query, limit: HISTORY_LIMIT }).then(
        (entries) => {
          if (mine === generation) set({ entries });
        },
        (error) => {
          if (mine !== generation) return;
          set({ entries: [] });
          deps.reportError(error);
        },
      );
    return {
      entries: null,
      search: (next) => {
        filter = next;
        clearTimeout(timer);
        const mine = ++generation;
        timer = setTimeout(() => void read(mine, next), QUERY_DELAY_MS);
      },
      clear: async () => {
        const scope = filter;
        if (!scope) return;
        try {
          await deps.call('clear_command_history', { hostId: scope.hostId });
        } catch (error) {
          deps.reportError(error);
          return;
        }
        if (filter === scope) get().search(scope);
      },
      close: () => {
        clearTimeout(timer);
        generation += 1;
        filter = null;
        set({ entries: null });
      },
    };
  });
}

export const useHistory = createHistoryStore({ call: invoke, reportError: toast.error });
