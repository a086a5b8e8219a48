// "继续传输": one click sends one continuation, the list is read again after it, a failure
// is reported, and the button comes back either way.

import { describe, expect, it } from 'vitest';
import { createResumeStore } from './resumeStore';

function backEnd(answer: (id: number) => Promise<number>) {
  const sent: unknown[] = [];
  const errors: unknown[] = [];
  let refreshes = 0;
  const store = createResumeStore({
    call: async <T,>(cmd: string, args?: unknown) => {
      sent.push([cmd, args]);
      return (await answer((args as { id: number }).id)) as T;
    },
    reportError: (error) => errors.push(error),
    refresh: async () => {
      refreshes += 1;
    },
  });
  return { store, sent, errors, refreshes: () => refreshes };
}

describe('resume store', () => {
  it('continues once per click while the call is out, then reads the list again', async () => {
    let answer: (id: number) => void = () => {};
    const { store, sent, errors, refreshes } = backEnd(() => new Promise((resolve) => (answer = resolve)));
    const first = store.getState().resume(3);
    expect(store.getState().resuming.has(3)).toBe(true);
    await store.getState().resume(3);
    expect(sent).toEqual([['resume_transfer', { id: 3 }]]);
    answer(9);
    await first;
    expect(store.getState().resuming.size).toBe(0);
    expect(refreshes()).toBe(1);
    expect(errors).toEqual([]);
  });

  it('reports a refusal, reads nothing and offers the button again', async () => {
    const { store, errors, refreshes } = backEnd(() => Promise.reject('文件传输错误: 该传输无法继续'));
    await store.getState().resume(4);
    expect(errors).toEqual(['文件传输错误: 该传输无法继续']);
    expect(refreshes()).toBe(0);
    expect(store.getState().resuming.has(4)).toBe(false);
  });

  it('keeps other transfers busy while one answers', async () => {
    let answerFirst: (id: number) => void = () => {};
    const { store } = backEnd((id) => (id === 1 ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve(8)));
    const first = store.getState().resume(1);
    await store.getState().resume(2);
    expect([...store.getState().resuming]).toEqual([1]);
    answerFirst(7);
    await first;
    expect(store.getState().resuming.size).toBe(0);
  });
});
