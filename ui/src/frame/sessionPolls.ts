// The status bar's reads of the active session: the login user once connected, disk
// usage every minute, channel rates every 2 s and host metrics every third of those.
// Every read fails quietly (no session yet, exec refused): the item is hidden or keeps
// its last value, and the next tick tries again.

import { useEffect, useState } from 'react';
import { invoke } from '../ipc/invoke';
import { rates, type Mount } from './format';
import type { HostMetrics, NetStats } from './types';

export const DISK_POLL_MS = 60_000;
export const NET_POLL_MS = 2_000;

// The value belongs to one session; a value of another tab is never shown.
interface Owned<T> {
  sessionId: string;
  value: T;
}

function mine<T>(owned: Owned<T> | null, sessionId: string | null): T | null {
  return owned && owned.sessionId === sessionId ? owned.value : null;
}

export function useCurrentUser(sessionId: string | null, connected: boolean): string | null {
  const [user, setUser] = useState<Owned<string> | null>(null);
  useEffect(() => {
    if (!sessionId || !connected) return;
    let live = true;
    invoke('session_current_user', { sessionId }).then(
      (value) => live && setUser({ sessionId, value }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [sessionId, connected]);
  return mine(user, sessionId);
}

export function useDiskUsage(sessionId: string | null, connected: boolean, enabled: boolean): Mount[] | null {
  const [mounts, setMounts] = useState<Owned<Mount[]> | null>(null);
  useEffect(() => {
    setMounts(null);
    if (!sessionId || !connected || !enabled) return;
    let live = true;
    const read = () =>
      invoke('session_disk_usage', { sessionId }).then(
        (value) => live && setMounts({ sessionId, value }),
        () => live && setMounts(null),
      );
    void read();
    const timer = setInterval(read, DISK_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [sessionId, connected, enabled]);
  return mine(mounts, sessionId);
}

export interface Traffic {
  rates: { rx: number; tx: number } | null;
  metrics: HostMetrics | null;
}

export function useTraffic(sessionId: string | null, connected: boolean, net: boolean, metrics: boolean): Traffic {
  const [state, setState] = useState<Owned<Traffic> | null>(null);
  useEffect(() => {
    setState(null);
    if (!sessionId || !connected || (!net && !metrics)) return;
    let live = true;
    let tick = 0;
    let previous: (NetStats & { at: number }) | null = null;
    let current: Traffic = { rates: null, metrics: null };
    const publish = (change: Partial<Traffic>) => {
      current = { ...current, ...change };
      if (live) setState({ sessionId, value: current });
    };
    const run = async () => {
      tick += 1;
      if (net) {
        try {
          const sample = { ...(await invoke('session_net_stats', { sessionId })), at: Date.now() };
          if (previous) publish({ rates: rates(previous, sample) });
          previous = sample;
        } catch {
          // The last rate stays.
        }
      }
      // Ticks 1, 4, 7, …: the metrics script samples for half a second on the host.
      if (metrics && tick % 3 === 1) {
        try {
          publish({ metrics: await invoke('session_host_metrics', { sessionId }) });
        } catch {
          publish({ metrics: null });
        }
      }
    };
    void run();
    const timer = setInterval(() => void run(), NET_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [sessionId, connected, net, metrics]);
  return mine(state, sessionId) ?? { rates: null, metrics: null };
}
