// Loading the application information: the phase and text the start screen shows.

import { describe, expect, it } from 'vitest';
import { createAppStore } from './app';

const info = { name: 'vorpex', version: '1.3.0', author: 'a', description: 'd' };

describe('app store', () => {
  const cases = [
    { name: 'answer', outcome: () => Promise.resolve(info), phase: 'ready', info, error: null },
    { name: 'display text', outcome: () => Promise.reject('数据库错误: locked'), phase: 'failed', info: null, error: '数据库错误: locked' },
    { name: 'page fault', outcome: () => Promise.reject(new Error('boom')), phase: 'failed', info: null, error: 'boom' },
  ];
  it.each(cases)('$name', async ({ outcome, phase, info: expectedInfo, error }) => {
    const asked: string[] = [];
    const store = createAppStore(<T,>(cmd: string) => {
      asked.push(cmd);
      return outcome() as Promise<T>;
    });
    expect(store.getState().phase).toBe('loading');
    await store.getState().load();
    expect(asked).toEqual(['app_info']);
    expect(store.getState()).toMatchObject({ phase, info: expectedInfo, error });
  });
});
