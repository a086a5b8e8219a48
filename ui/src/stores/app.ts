// Application-level state: whether the page is still starting, what the shell offers
// (window, dialogs, tray), and the product information once the back end has answered.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import type { AppInfo, ShellCapabilities } from '../ipc/desktop';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import { settings } from '../settings';
import { useHosts } from './hosts';
import { toast } from './toasts';

export type AppPhase = 'loading' | 'ready' | 'failed';

export interface AppStore {
  phase: AppPhase;
  info: AppInfo | null;
  error: string | null;
  capabilities: ShellCapabilities;
  trayAvailable: boolean;
  updateEnabled: boolean;
  // The editor's elevation prompt offers a password only when this stored key says so.
  allowSudoPassword: boolean;
  load: () => Promise<void>;
}

export interface AppDeps {
  call: Call;
  // Both settle without rejecting; their failures are reported on their own.
  refreshHosts: () => Promise<void>;
  loadSettings: () => Promise<void>;
  reportError: (error: unknown) => void;
}

const NO_SHELL: ShellCapabilities = { window: false, dialogs: false, tray: false };

export function createAppStore(deps: AppDeps) {
  return create<AppStore>()((set) => ({
    phase: 'loading',
    info: null,
    error: null,
    capabilities: NO_SHELL,
    trayAvailable: false,
    updateEnabled: false,
    allowSudoPassword: false,
    load: async () => {
      set({ phase: 'loading', error: null });
      // The shell's answer decides the title bar; without it the back end is out of
      // reach, and the start screen says so instead of a frame that cannot work.
      try {
        const [capabilities] = await Promise.all([
          deps.call('shell_capabilities'),
          deps.refreshHosts(),
          deps.loadSettings(),
        ]);
        set({ capabilities });
      } catch (error) {
        set({ phase: 'failed', error: errorText(error) });
        return;
      }
      const later = <T,>(answer: Promise<T>, use: (value: T) => void, report = false) =>
        void answer.then(use, (error) => report && deps.reportError(error));
      later(deps.call('app_info'), (info) => set({ info }), true);
      later(deps.call('tray_available'), (yes) => set({ trayAvailable: yes === true }));
      later(deps.call('update_enabled'), (yes) => set({ updateEnabled: yes === true }));
      later(deps.call('get_setting', { key: 'editor.allowSudoPassword' }), (text) => set({ allowSudoPassword: text === 'true' }));
      set({ phase: 'ready' });
    },
  }));
}

export const useAppStore = createAppStore({
  call: invoke,
  refreshHosts: () => useHosts.getState().refresh(),
  loadSettings: settings.load,
  reportError: toast.error,
});
