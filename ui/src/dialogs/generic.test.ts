// The generic dialogs' requests: what blocks a prompt, and how each request settles.

import { describe, expect, it } from 'vitest';
import { confirm, openPrompt, promptProblem, useGenericDialogs } from './generic';

describe('promptProblem', () => {
  const check = (v: string) => (v.includes('/') ? '名称不能包含 /' : null);
  const cases: [string, string, string | null][] = [
    ['blank', '   ', '名称不能为空'],
    ['empty', '', '名称不能为空'],
    ['fails the check', ' a/b ', '名称不能包含 /'],
    ['fine', ' 生产 ', null],
  ];
  it.each(cases)('%s', (_name, value, expected) => expect(promptProblem({ label: '名称', check }, value)).toBe(expected));
});

describe('requests', () => {
  it('a confirmation resolves with the answer and clears itself', async () => {
    const answer = confirm({ title: '删除片段', message: 'x' });
    useGenericDialogs.getState().confirm!.settle(true);
    await expect(answer).resolves.toBe(true);
    expect(useGenericDialogs.getState().confirm).toBeNull();
  });

  it('a new prompt dismisses the one still open', async () => {
    const first = openPrompt({ title: 'a', label: 'x', onSubmit: () => {} });
    const second = openPrompt({ title: 'b', label: 'x', onSubmit: () => {} });
    await expect(first).resolves.toBe(false);
    expect(useGenericDialogs.getState().prompt?.options.title).toBe('b');
    useGenericDialogs.getState().prompt!.settle(true);
    await expect(second).resolves.toBe(true);
  });
});
