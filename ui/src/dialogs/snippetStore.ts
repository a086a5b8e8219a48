// The saved snippets the history dialog lists, and saving and deleting one: each change
// is followed by reading the list again. A failure is handed to the error reporter and
// answered with false, so the form keeps what the user typed.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { invoke } from '../ipc/invoke';
import { toast } from '../stores/toasts';
import type { Snippet } from './types';

export interface SnippetsState {
  // Null while the list is being read for a newly opened dialog.
  snippets: Snippet[] | null;
  open: () => Promise<void>;
  load: () => Promise<void>;
  // A null id saves a new snippet.
  save: (id: number | null, name: string, command: string) => Promise<boolean>;
  remove: (id: number) => Promise<boolean>;
}

export interface SnippetsDeps {
  call: Call;
  reportError: (error: unknown) => void;
}

export function createSnippetsStore(deps: SnippetsDeps) {
  return create<SnippetsState>()((set, get) => {
    const change = async (action: () => Promise<unknown>) => {
      try {
        await action();
      } catch (error) {
        deps.reportError(error);
        return false;
      }
      await get().load();
      return true;
    };
    return {
      snippets: null,
      open: () => {
        set({ snippets: null });
        return get().load();
      },
      load: () =>
        deps.call('list_snippets').then(
          (snippets) => set({ snippets }),
          (error) => {
            set({ snippets: [] });
            deps.reportError(error);
          },
        ),
      save: (id, name, command) => change(() => deps.call('save_snippet', { id, name, command })),
      remove: (id) => change(() => deps.call('delete_snippet', { id })),
    };
  });
}

export const useSnippets = createSnippetsStore({ call: invoke, reportError: toast.error });
