// The panel's lasting work: the transfer poll for the life of the page, and listing the
// active session's folder when the panel opens, the session changes, it connects, or the
// terminal's working directory moves while following.

import { useEffect } from 'react';
import { settings, useSettings } from '../settings';
import { useActiveTab, useTabs } from '../stores/tabs';
import { useUi } from '../stores/ui';
import { listFolder, pollTransfers, relist, requestedPath, resetFolder, useFiles } from './store';

const POLL_MS = 500;

export function useTransferPoll(): void {
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      const done = await pollTransfers();
      if (stopped) return;
      // One fresh listing per newly completed transfer; the panel may show its result.
      if (useUi.getState().filePanelOpen) for (let i = 0; i < done.length; i++) void relist();
      timer = setTimeout(tick, POLL_MS);
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);
}

export function useActiveCwd(): string | null {
  const id = useActiveTab()?.id;
  return useTabs((s) => (id ? (s.cwds[id] ?? null) : null));
}

export function usePanelListing(): void {
  const tab = useActiveTab();
  const sessionId = tab?.status === 'connected' ? tab.id : null;
  const follow = useSettings((s) => s.followCwd);
  const cwd = useActiveCwd();

  useEffect(() => {
    if (!sessionId) {
      resetFolder(null);
      return;
    }
    // Another session's folder must not stay on show under this one's id.
    if (useFiles.getState().sessionId !== sessionId) resetFolder(sessionId);
    const cwd = settings.get().followCwd ? useTabs.getState().cwds[sessionId] : undefined;
    void listFolder(sessionId, cwd || '.', false);
  }, [sessionId]);

  useEffect(() => {
    if (!sessionId || !follow || !cwd) return;
    if (cwd !== useFiles.getState().path && cwd !== requestedPath()) void listFolder(sessionId, cwd, false);
  }, [sessionId, follow, cwd]);
}
