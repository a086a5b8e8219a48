// The page's one listener for automatic forwards that failed to start at a connect,
// whichever session it names: an error toast that lists them.

import { useEffect } from 'react';
import { listen } from '../ipc/events';
import { toast } from '../stores/toasts';
import { autoStartFailureText } from './forwards';

export const AUTO_START_FAILED = 'forward://auto-start-failed';

export function useAutoStartFailureToast(): void {
  useEffect(
    () =>
      listen(AUTO_START_FAILED, (payload) => {
        const text = autoStartFailureText(payload);
        if (text) toast.error(text);
      }),
    [],
  );
}
