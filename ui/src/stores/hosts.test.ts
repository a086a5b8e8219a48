// The host lists: one refresh 150 ms after typing settles, the search sent trimmed or
// null, a slower older answer never overwriting a newer one, and failures reported.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostRecord } from '../hosts/fixtures';
import { createHostsStore, shownRecent } from './hosts';

interface Asked {
  cmd: string;
  args: Record<string, unknown> | undefined;
  answer: (value: unknown) => void;
  fail: (error: unknown) => void;
}

function backEnd() {
  const asked: Asked[] = [];
  const reported: string[] = [];
  const store = createHostsStore({
    call: <T,>(cmd: string, args?: Record<string, unknown>) =>
      new Promise<T>((resolve, reject) => asked.push({ cmd, args, answer: resolve as (v: unknown) => void, fail: reject })),
    reportError: (text) => reported.push(text),
  });
  // Answers the four calls of one refresh, list_hosts with the given hosts.
  const answerRefresh = (from: number, hosts: unknown[]) => {
    const calls = asked.slice(from, from + 4);
    for (const call of calls) call.answer(call.cmd === 'list_hosts' ? hosts : []);
  };
  return { asked, reported, store, answerRefresh };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('hosts store', () => {
  it('refreshes once, 150 ms after the last keystroke, with the trimmed text', async () => {
    const { asked, store } = backEnd();
    store.getState().setSearch('we');
    await vi.advanceTimersByTimeAsync(100);
    store.getState().setSearch(' web ');
    await vi.advanceTimersByTimeAsync(149);
    expect(asked).toHaveLength(0);
    expect(store.getState().search).toBe(' web ');
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => [a.cmd, a.args])).toEqual([
      ['list_hosts', { search: 'web' }],
      ['list_groups', undefined],
      ['list_tags', undefined],
      ['list_recent_hosts', { limit: 5 }],
    ]);
  });

  it('sends null for a blank search', async () => {
    const { asked, store } = backEnd();
    store.getState().setSearch('   ');
    await vi.advanceTimersByTimeAsync(150);
    expect(asked[0]?.args).toEqual({ search: null });
  });

  it('keeps the newest answer when an older refresh answers last', async () => {
    const { store, answerRefresh } = backEnd();
    const older = store.getState().refresh();
    const newer = store.getState().refresh();
    answerRefresh(4, [hostRecord(2)]);
    await newer;
    answerRefresh(0, [hostRecord(1)]);
    await older;
    expect(store.getState().hosts.map((h) => h.id)).toEqual([2]);
  });

  it('reports a failing refresh and keeps the lists', async () => {
    const { asked, reported, store, answerRefresh } = backEnd();
    const first = store.getState().refresh();
    answerRefresh(0, [hostRecord(1)]);
    await first;
    const second = store.getState().refresh();
    asked[4]!.fail('数据库错误: database is locked');
    await second;
    expect(reported).toEqual(['数据库错误: database is locked']);
    expect(store.getState().hosts.map((h) => h.id)).toEqual([1]);
  });

  it('hides the recent hosts while searching', () => {
    const recent = [hostRecord(1)];
    expect(shownRecent({ recent, search: '' })).toBe(recent);
    expect(shownRecent({ recent, search: ' x ' })).toEqual([]);
  });
});
