// The page's one update store, and what runs only when this build offers updates: the
// silent check 30 s after start and checks asked for through `update://check`.

import { useEffect } from 'react';
import { invoke } from '../ipc/invoke';
import { listen } from '../ipc/events';
import { toast } from '../stores/toasts';
import { createUpdateStore } from './store';

export const AUTO_CHECK_MS = 30_000;

export const useUpdates = createUpdateStore({
  call: invoke,
  onProgress: (handler) => listen('update://progress', handler),
  toast: { info: toast.info, error: (text) => toast.error(text) },
});

export function useUpdateEffects(enabled: boolean) {
  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => void useUpdates.getState().checkSilently(), AUTO_CHECK_MS);
    const stop = listen('update://check', () => void useUpdates.getState().checkReporting());
    return () => {
      clearTimeout(timer);
      stop();
    };
  }, [enabled]);
}
