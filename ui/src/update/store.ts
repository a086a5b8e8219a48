// The page's update state: the last check (joined when one is already running), the
// update dialog and its download and install, and the two ways a check is started: the
// silent one after start and the one the user asked for, which reports its outcome.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { failureText, toFailure } from './failure';
import type { UpdateFailure, UpdateInfo, UpdateProgress } from './types';

export type CheckPhase = 'idle' | 'checking' | 'available' | 'uptodate' | 'error';
export type DialogPhase = 'idle' | 'downloading' | 'ready' | 'applying';

export interface UpdateStore {
  phase: CheckPhase;
  info: UpdateInfo | null;
  checkedAt: Date | null;
  failure: UpdateFailure | null;
  dialogOpen: boolean;
  dialog: DialogPhase;
  progress: UpdateProgress | null;
  downloadFailure: UpdateFailure | null;
  check: () => Promise<void>;
  checkSilently: () => Promise<void>;
  checkReporting: () => Promise<void>;
  openDialog: () => void;
  closeDialog: () => void;
  download: () => Promise<void>;
  apply: () => Promise<void>;
}

export interface UpdateDeps {
  call: Call;
  onProgress: (handler: (progress: UpdateProgress) => void) => () => void;
  toast: { info: (text: string) => void; error: (text: string) => void };
  now?: () => Date;
}

export function createUpdateStore(deps: UpdateDeps) {
  const now = deps.now ?? (() => new Date());
  let running: Promise<void> | null = null;

  return create<UpdateStore>()((set, get) => {
    const runCheck = async () => {
      set({ phase: 'checking' });
      try {
        const info = await deps.call('check_update');
        if (info) set({ phase: 'available', info, failure: null, checkedAt: now() });
        else set({ phase: 'uptodate', failure: null, checkedAt: now() });
      } catch (error) {
        set({ phase: 'error', failure: toFailure(error), checkedAt: now() });
      }
    };

    return {
      phase: 'idle',
      info: null,
      checkedAt: null,
      failure: null,
      dialogOpen: false,
      dialog: 'idle',
      progress: null,
      downloadFailure: null,

      check: () => {
        running ??= runCheck().finally(() => {
          running = null;
        });
        return running;
      },
      checkSilently: async () => {
        await get().check();
        if (get().phase === 'available') get().openDialog();
      },
      checkReporting: async () => {
        await get().check();
        const { phase, failure } = get();
        if (phase === 'available') get().openDialog();
        else if (phase === 'uptodate') deps.toast.info('当前已是最新版本');
        else if (phase === 'error' && failure) deps.toast.error(failureText(failure).title);
      },
      openDialog: () => {
        if (get().info) set({ dialogOpen: true });
      },
      closeDialog: () => {
        const { dialog } = get();
        if (dialog === 'idle' || dialog === 'ready') set({ dialogOpen: false });
      },
      download: async () => {
        set({ dialog: 'downloading', downloadFailure: null, progress: null });
        const stop = deps.onProgress((progress) => set({ progress }));
        try {
          await deps.call('download_update');
          set({ dialog: 'ready' });
        } catch (error) {
          set({ dialog: 'idle', downloadFailure: toFailure(error) });
        } finally {
          stop();
        }
      },
      apply: async () => {
        set({ dialog: 'applying' });
        try {
          await deps.call('apply_update');
        } catch (error) {
          set({ dialog: 'ready' });
          const { title, advice } = failureText(toFailure(error));
          deps.toast.error(`${title}：${advice}`);
        }
      },
    };
  });
}
