// The tab store over a shared storage: what one page load writes, the next one reads,
// and the host-key trust prompt's two ways out.

import { describe, expect, it } from 'vitest';
import { OPEN_TABS_KEY, createTabsStore, type TrustPrompt } from './tabs';

const host = (id: number, alias: string) => ({ id, alias, username: 'root', address: `10.0.0.${id}`, port: 22 });

function page(items: Map<string, string>, answer: (cmd: string) => Promise<unknown> = () => Promise.resolve(null)) {
  const calls: [string, unknown][] = [];
  const errors: unknown[] = [];
  let n = 0;
  const store = createTabsStore({
    storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) },
    newId: () => `t${++n}`,
    call: <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return answer(cmd) as Promise<T>;
    },
    reportError: (e) => errors.push(e),
  });
  return { store, calls, errors };
}

describe('tab store', () => {
  it('keeps the tabs across a reload as paused, with the active one restored', () => {
    const items = new Map<string, string>();
    const first = page(items).store;
    first.getState().openTab(host(1, 'web'));
    first.getState().openTab(host(2, 'db'));
    first.getState().openTab(host(3, 'cache'));
    first.getState().activateTab('t2');
    first.getState().setCwd('t2', '/var/log');
    expect(JSON.parse(items.get(OPEN_TABS_KEY)!).activeIndex).toBe(1);

    const second = page(items).store.getState();
    expect(second.tabs.map((t) => [t.alias, t.status])).toEqual([
      ['web', 'paused'],
      ['db', 'paused'],
      ['cache', 'paused'],
    ]);
    expect(second.activeId).toBe('t2');
    expect(second.cwds).toEqual({});
  });

  it('forgets the working directory of a closed tab', () => {
    const { store } = page(new Map());
    store.getState().openTab(host(1, 'web'));
    store.getState().setCwd('t1', '/srv');
    store.getState().setCwd('nope', '/x');
    expect(store.getState().cwds).toEqual({ t1: '/srv' });
    store.getState().closeTab('t1');
    expect(store.getState().cwds).toEqual({});
  });

  const prompt = (stored?: string): TrustPrompt => ({
    tabId: 't1',
    address: '10.0.0.1',
    port: 2222,
    algo: 'ssh-ed25519',
    fingerprint: 'SHA256:new',
    ...(stored ? { storedFingerprint: stored } : {}),
  });

  it('trusting stores the key and reconnects the tab under a new id', async () => {
    const { store, calls } = page(new Map());
    store.getState().openTab(host(1, 'web'));
    store.getState().setTrustPrompt(prompt());
    await store.getState().trustHostKey();
    expect(calls).toEqual([['trust_host_key', { host: '10.0.0.1', port: 2222, algo: 'ssh-ed25519', fingerprint: 'SHA256:new' }]]);
    expect(store.getState()).toMatchObject({ trustPrompt: null, activeId: 't2' });
    expect(store.getState().tabs[0]).toMatchObject({ id: 't2', status: 'connecting' });
  });

  it('a refused trust is reported and the tab is left alone', async () => {
    const { store, errors } = page(new Map(), () => Promise.reject('数据库错误: locked'));
    store.getState().openTab(host(1, 'web'));
    store.getState().setTrustPrompt(prompt());
    await store.getState().trustHostKey();
    expect(errors).toEqual(['数据库错误: locked']);
    expect(store.getState().tabs[0]!.id).toBe('t1');
  });

  const cancels: [string, string | undefined, string][] = [
    ['new key', undefined, '未信任主机密钥，已取消连接'],
    ['changed key', 'SHA256:old', '主机密钥已变更，未确认更新，已取消连接'],
  ];
  it.each(cancels)('cancelling a %s prompt fails the tab with its message', (_name, stored, message) => {
    const { store, calls } = page(new Map());
    store.getState().openTab(host(1, 'web'));
    store.getState().setTrustPrompt(prompt(stored));
    store.getState().cancelTrust();
    expect(store.getState().tabs[0]).toMatchObject({ status: 'failed', error: message });
    expect(store.getState().trustPrompt).toBeNull();
    expect(calls).toEqual([]);
  });
});
