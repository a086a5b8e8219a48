// The history list: one read 180 ms after the filter settles, a slower older answer or
// one after closing never shown, clearing followed by a fresh read, failures reported.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QUERY_DELAY_MS, createHistoryStore } from './historyStore';
import type { HistoryEntry } from './types';

const entry = (id: number): HistoryEntry => ({ id, hostId: 1, command: `echo ${id}`, cwd: '', createdAt: 1 });

interface Asked {
  cmd: string;
  args: unknown;
  answer: (value: unknown) => void;
  fail: (error: unknown) => void;
}

function backEnd() {
  const asked: Asked[] = [];
  const errors: unknown[] = [];
  const store = createHistoryStore({
    call: <T,>(cmd: string, args?: unknown) =>
      new Promise<T>((resolve, reject) => asked.push({ cmd, args, answer: resolve as (v: unknown) => void, fail: reject })),
    reportError: (error) => errors.push(error),
  });
  return { store, asked, errors };
}

const settle = () => vi.advanceTimersByTimeAsync(QUERY_DELAY_MS);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('history store', () => {
  it('asks once, after the filter settles, and shows only the newest answer', async () => {
    const { store, asked } = backEnd();
    store.getState().search({ hostId: 1, query: 'e' });
    store.getState().search({ hostId: 1, query: 'ec' });
    await vi.advanceTimersByTimeAsync(QUERY_DELAY_MS - 1);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => a.args)).toEqual([{ hostId: 1, query: 'ec', limit: 300 }]);

    store.getState().search({ hostId: null, query: 'ec' });
    await settle();
    asked[1]!.answer([entry(2)]);
    asked[0]!.answer([entry(1)]);
    await settle();
    expect(store.getState().entries).toEqual([entry(2)]);
  });

  it('never writes after closing, and opens again empty-handed', async () => {
    const { store, asked } = backEnd();
    store.getState().search({ hostId: 1, query: '' });
    await settle();
    store.getState().close();
    asked[0]!.answer([entry(1)]);
    await settle();
    expect(store.getState().entries).toBeNull();
    expect(asked).toHaveLength(1);
  });

  it('clears the scope, then reads it again; a failed clear is reported and read nothing', async () => {
    const { store, asked, errors } = backEnd();
    store.getState().search({ hostId: null, query: 'x' });
    await settle();
    const clearing = store.getState().clear();
    asked[1]!.answer(null);
    await clearing;
    await settle();
    expect(asked.map((a) => [a.cmd, a.args])).toEqual([
      ['list_command_history', { hostId: null, query: 'x', limit: 300 }],
      ['clear_command_history', { hostId: null }],
      ['list_command_history', { hostId: null, query: 'x', limit: 300 }],
    ]);

    const failing = store.getState().clear();
    asked[3]!.fail('数据库错误: x');
    await failing;
    await settle();
    expect(asked).toHaveLength(4);
    expect(errors).toEqual(['数据库错误: x']);
  });

  it('shows an unreadable list as empty and reports it', async () => {
    const { store, asked, errors } = backEnd();
    store.getState().search({ hostId: 1, query: '' });
    await settle();
    asked[0]!.fail('数据库错误: y');
    await settle();
    expect(store.getState().entries).toEqual([]);
    expect(errors).toEqual(['数据库错误: y']);
  });
});
