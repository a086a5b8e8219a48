// Application-level state: whether the page is still starting, and the product
// information the back end reports once it answers.

import { create } from 'zustand';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';

export interface AppInfo {
  name: string;
  version: string;
  author: string;
  description: string;
}

export type AppPhase = 'loading' | 'ready' | 'failed';

export interface AppStore {
  phase: AppPhase;
  info: AppInfo | null;
  error: string | null;
  load: () => Promise<void>;
}

type Invoke = <T>(cmd: string) => Promise<T>;

export function createAppStore(call: Invoke) {
  return create<AppStore>()((set) => ({
    phase: 'loading',
    info: null,
    error: null,
    load: async () => {
      set({ phase: 'loading', error: null });
      try {
        const info = await call<AppInfo>('app_info');
        set({ phase: 'ready', info });
      } catch (error) {
        set({ phase: 'failed', error: errorText(error) });
      }
    },
  }));
}

export const useAppStore = createAppStore((cmd) => invoke(cmd));
