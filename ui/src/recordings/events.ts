// The page's recordings store, bound to the back end, and its one listener for
// recordings that stopped by themselves, whichever tab they belong to.

import { useEffect } from 'react';
import { listen } from '../ipc/events';
import { invoke } from '../ipc/invoke';
import { toast, useToasts } from '../stores/toasts';
import { createRecordingsStore } from './store';

export const useRecordings = createRecordingsStore({
  call: invoke,
  reportError: toast.error,
  inform: (kind, text) => useToasts.getState().push(kind, text),
});

export function useRecordingStoppedToast(): void {
  useEffect(() => listen('recording://stopped', (event) => useRecordings.getState().stopped(event)), []);
}
