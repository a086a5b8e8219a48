// The port-forward dialog's lists and what its buttons do: the host's saved rules and the
// session's running listeners, read again after every action whether it worked or not.
// A failure is handed to the error reporter; the lists of a tab the dialog has left are
// never written.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { invoke } from '../ipc/invoke';
import { toast } from '../stores/toasts';
import { forwardKey, type ForwardRule, type RunningForward } from './forwards';

export interface ForwardTarget {
  hostId: number;
  sessionId: string;
  connected: boolean;
}

export interface ForwardsState {
  target: ForwardTarget | null;
  // Null until the saved rules were first read.
  rules: ForwardRule[] | null;
  running: RunningForward[];
  open: (target: ForwardTarget) => Promise<void>;
  close: () => void;
  load: () => Promise<void>;
  // Saves the rule, and starts it at once when the session is up and the port is free.
  save: (forward: RunningForward, autoStart: boolean) => Promise<void>;
  start: (forward: RunningForward) => Promise<void>;
  stop: (forward: RunningForward) => Promise<void>;
  toggleAuto: (rule: ForwardRule) => Promise<void>;
  // A running listener of the rule is stopped before the rule is deleted.
  remove: (rule: ForwardRule, running: boolean) => Promise<void>;
}

export interface ForwardsDeps {
  call: Call;
  reportError: (error: unknown) => void;
}

// The stop command for one running forward: a remote one is named by the server's port.
function stopArgs(sessionId: string, f: RunningForward) {
  return f.kind === 'remote' ? { sessionId, localPort: f.localPort, kind: f.kind, remotePort: f.remotePort } : { sessionId, localPort: f.localPort };
}

export function createForwardsStore(deps: ForwardsDeps) {
  return create<ForwardsState>()((set, get) => {
    const load = async () => {
      const target = get().target;
      if (!target) return;
      const { hostId, sessionId, connected } = target;
      const [saved, live] = await Promise.allSettled([
        deps.call('list_forwards', { hostId }),
        connected ? deps.call('forward_list', { sessionId }) : Promise.resolve([]),
      ]);
      if (get().target !== target) return;
      if (saved.status === 'fulfilled') set({ rules: saved.value });
      else {
        set({ rules: get().rules ?? [] });
        deps.reportError(saved.reason);
      }
      if (live.status === 'fulfilled') set({ running: live.value });
      else deps.reportError(live.reason);
    };

    // Runs one action against the open target, then reads the lists again.
    const act = async (action: (target: ForwardTarget) => Promise<unknown>) => {
      const target = get().target;
      if (!target) return;
      try {
        await action(target);
      } catch (error) {
        deps.reportError(error);
      }
      await load();
    };

    return {
      target: null,
      rules: null,
      running: [],
      open: (target) => {
        const same = get().target?.sessionId === target.sessionId;
        set(same ? { target } : { target, rules: null, running: [] });
        return load();
      },
      close: () => set({ target: null, rules: null, running: [] }),
      load,
      save: ({ localPort, remoteHost, remotePort, kind }, autoStart) =>
        act(async ({ hostId, sessionId, connected }) => {
          await deps.call('save_forward', { hostId, forward: { id: 0, hostId, localPort, remoteHost, remotePort, autoStart, kind } });
          const key = forwardKey({ localPort, remotePort, kind });
          if (connected && !get().running.some((f) => forwardKey(f) === key)) {
            await deps.call('forward_start', { sessionId, localPort, remoteHost, remotePort, kind });
          }
        }),
      start: ({ localPort, remoteHost, remotePort, kind }) =>
        act(({ sessionId }) => deps.call('forward_start', { sessionId, localPort, remoteHost, remotePort, kind })),
      stop: (forward) => act(({ sessionId }) => deps.call('forward_stop', stopArgs(sessionId, forward))),
      toggleAuto: (rule) => act(({ hostId }) => deps.call('save_forward', { hostId, forward: { ...rule, autoStart: !rule.autoStart } })),
      remove: (rule, running) =>
        act(async ({ sessionId }) => {
          if (running) await deps.call('forward_stop', stopArgs(sessionId, rule));
          await deps.call('delete_forward', { id: rule.id });
        }),
    };
  });
}

export const useForwards = createForwardsStore({ call: invoke, reportError: toast.error });
