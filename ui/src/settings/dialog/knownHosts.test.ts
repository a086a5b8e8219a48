// The known-hosts list against a recorded back end: listing, deleting then reading
// again, and failures that keep the last list and show their text.

import { describe, expect, it } from 'vitest';
import type { Call } from '../../ipc/commands';
import { createKnownHostsStore } from './knownHosts';
import type { KnownHost } from './types';

const key = (id: number, host: string): KnownHost => ({ id, host, port: 22, algo: 'ssh-ed25519', fingerprint: `SHA256:${host}`, addedAt: 1 });

function setup(failOn: string | null = null) {
  let rows = [key(1, 'a.example'), key(2, 'b.example')];
  const call = (async (cmd: string, args?: { id: number }) => {
    if (cmd === failOn) throw '数据库错误: locked';
    if (cmd === 'delete_known_host') rows = rows.filter((r) => r.id !== args!.id);
    return rows;
  }) as unknown as Call;
  return createKnownHostsStore(call);
}

describe('known hosts', () => {
  it('lists, then deletes and reads the list again', async () => {
    const store = setup();
    expect(store.getState().hosts).toBeNull();
    await store.getState().refresh();
    expect(store.getState().hosts!.map((h) => h.host)).toEqual(['a.example', 'b.example']);
    await store.getState().remove(1);
    expect(store.getState().hosts!.map((h) => h.host)).toEqual(['b.example']);
    expect(store.getState().error).toBeNull();
  });

  it.each(['list_known_hosts', 'delete_known_host'])('shows the text when %s fails', async (cmd) => {
    const store = setup(cmd);
    await store.getState().refresh();
    await store.getState().remove(1);
    expect(store.getState().error).toBe('数据库错误: locked');
    expect(store.getState().loading).toBe(false);
  });
});
