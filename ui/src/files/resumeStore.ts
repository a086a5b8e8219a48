// "继续传输": continuing a failed transfer. A transfer being continued shows no button until
// the call has answered, so one click starts one continuation; the new transfer then shows
// at once instead of at the next poll.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';

export interface ResumeDeps {
  call: Call;
  reportError: (error: unknown) => void;
  // Reads the transfer list again.
  refresh: () => Promise<unknown>;
}

export interface ResumeState {
  // Ids whose continuation was asked for and has not answered yet.
  resuming: ReadonlySet<number>;
  resume: (id: number) => Promise<void>;
}

export function createResumeStore(deps: ResumeDeps) {
  return create<ResumeState>()((set, get) => {
    const release = (id: number) =>
      set({ resuming: new Set([...get().resuming].filter((other) => other !== id)) });
    return {
      resuming: new Set<number>(),
      resume: async (id) => {
        if (get().resuming.has(id)) return;
        set({ resuming: new Set([...get().resuming, id]) });
        try {
          await deps.call('resume_transfer', { id });
          await deps.refresh();
        } catch (error) {
          deps.reportError(error);
        } finally {
          release(id);
        }
      },
    };
  });
}
