// The port-forward dialog's actions: which commands each one sends in which order, the
// lists read again after every action even when it failed, and answers for a tab the
// dialog has left never written.

import { describe, expect, it } from 'vitest';
import type { ForwardRule, RunningForward } from './forwards';
import { createForwardsStore, type ForwardTarget } from './forwardStore';

const rule: ForwardRule = { id: 4, hostId: 1, localPort: 8080, remoteHost: 'db', remotePort: 5432, autoStart: true, kind: 'local' };
const listener: RunningForward = { localPort: 8080, remoteHost: 'db', remotePort: 5432, kind: 'local' };
const socks: RunningForward = { localPort: 1080, remoteHost: '', remotePort: 0, kind: 'dynamic' };
// Relays the server's port 9000 to the same local port as the local forward above.
const reverse: RunningForward = { localPort: 8080, remoteHost: '', remotePort: 9000, kind: 'remote' };
const up: ForwardTarget = { hostId: 1, sessionId: 's1', connected: true };

function backEnd(running: RunningForward[], failing: string[] = []) {
  const sent: [string, unknown][] = [];
  const errors: unknown[] = [];
  const answers: Record<string, unknown> = { list_forwards: [rule], forward_list: running };
  const store = createForwardsStore({
    call: async <T,>(cmd: string, args?: unknown) => {
      sent.push([cmd, args]);
      if (failing.includes(cmd)) throw `${cmd} 失败`;
      return (answers[cmd] ?? null) as T;
    },
    reportError: (error) => errors.push(error),
  });
  // What the last action sent, without the reads that opened the dialog.
  const since = (from: number) => sent.slice(from).map(([cmd]) => cmd);
  return { store, sent, errors, since };
}

describe('forward store', () => {
  it.each([
    { name: 'connected, port free: saves, then starts', target: up, running: [], forward: listener, sends: ['save_forward', 'forward_start'] },
    { name: 'connected, port listening: saves only', target: up, running: [listener], forward: listener, sends: ['save_forward'] },
    { name: 'not connected: saves only', target: { ...up, connected: false }, running: [], forward: listener, sends: ['save_forward'] },
    { name: 'a dynamic forward: saves, then starts with its kind', target: up, running: [listener], forward: socks, sends: ['save_forward', 'forward_start'] },
    { name: 'a remote forward beside a listener on its local port: starts', target: up, running: [listener], forward: reverse, sends: ['save_forward', 'forward_start'] },
    { name: 'a remote forward already running: saves only', target: up, running: [reverse], forward: reverse, sends: ['save_forward'] },
  ])('save, $name, then reads the lists again', async ({ target, running, forward, sends }) => {
    const { store, sent, since } = backEnd(running);
    await store.getState().open(target);
    const from = sent.length;
    await store.getState().save(forward, false);
    const reads = target.connected ? ['list_forwards', 'forward_list'] : ['list_forwards'];
    expect(since(from)).toEqual([...sends, ...reads]);
    expect(sent[from]).toEqual(['save_forward', { hostId: 1, forward: { id: 0, hostId: 1, ...forward, autoStart: false } }]);
    if (sends.length === 2) expect(sent[from + 1]).toEqual(['forward_start', { sessionId: 's1', ...forward }]);
  });

  it.each([
    { running: true, sends: ['forward_stop', 'delete_forward'] },
    { running: false, sends: ['delete_forward'] },
  ])('remove with running $running stops first when it must', async ({ running, sends }) => {
    const { store, sent, since } = backEnd([]);
    await store.getState().open(up);
    const from = sent.length;
    await store.getState().remove(rule, running);
    expect(since(from)).toEqual([...sends, 'list_forwards', 'forward_list']);
    expect(sent.find(([cmd]) => cmd === 'delete_forward')).toEqual(['delete_forward', { id: 4 }]);
  });

  // A remote forward is named by the server's port; a local one by its own.
  it.each([
    { name: 'local', forward: listener, args: { sessionId: 's1', localPort: 8080 } },
    { name: 'dynamic', forward: socks, args: { sessionId: 's1', localPort: 1080 } },
    { name: 'remote', forward: reverse, args: { sessionId: 's1', localPort: 8080, kind: 'remote', remotePort: 9000 } },
  ])('stopping a $name forward names it', async ({ forward, args }) => {
    const { store, sent } = backEnd([forward]);
    await store.getState().open(up);
    const from = sent.length;
    await store.getState().stop(forward);
    expect(sent[from]).toEqual(['forward_stop', args]);
    await store.getState().remove({ ...forward, id: 5, hostId: 1, autoStart: false }, true);
    expect(sent.filter(([cmd]) => cmd === 'forward_stop').at(-1)).toEqual(['forward_stop', args]);
  });

  it('reports a failed save, starts nothing and still reads the lists again', async () => {
    const { store, sent, errors, since } = backEnd([], ['save_forward']);
    await store.getState().open(up);
    const from = sent.length;
    await store.getState().save(listener, true);
    expect(since(from)).toEqual(['save_forward', 'list_forwards', 'forward_list']);
    expect(errors).toEqual(['save_forward 失败']);
    expect(store.getState().rules).toEqual([rule]);
  });

  it('keeps the rules it had when they cannot be read, and reports each failed list', async () => {
    const { store, errors } = backEnd([], ['list_forwards', 'forward_list']);
    await store.getState().open(up);
    expect(store.getState().rules).toEqual([]);
    expect(errors).toEqual(['list_forwards 失败', 'forward_list 失败']);
  });

  it('drops the answers of a tab the dialog left, and starts another tab empty', async () => {
    const { store } = backEnd([listener]);
    await store.getState().open(up);
    expect(store.getState()).toMatchObject({ rules: [rule], running: [listener] });
    const late = store.getState().load();
    store.getState().close();
    await late;
    expect(store.getState()).toMatchObject({ target: null, rules: null, running: [] });

    await store.getState().open(up);
    const first = store.getState().load();
    const other = store.getState().open({ hostId: 2, sessionId: 's2', connected: false });
    expect(store.getState()).toMatchObject({ rules: null, running: [] });
    await Promise.all([first, other]);
    expect(store.getState()).toMatchObject({ target: { sessionId: 's2' }, running: [] });
  });
});
