// The snippet list's changes: each command followed by a fresh read, a failure reported
// and answered with false without one, and an unreadable list shown empty.

import { describe, expect, it } from 'vitest';
import { createSnippetsStore } from './snippetStore';
import type { Snippet } from './types';

const snippet: Snippet = { id: 3, name: '磁盘', command: 'df -h', sortOrder: 0, createdAt: 1 };

function backEnd(failing: string[] = []) {
  const sent: [string, unknown][] = [];
  const errors: unknown[] = [];
  const store = createSnippetsStore({
    call: async <T,>(cmd: string, args?: unknown) => {
      sent.push([cmd, args]);
      if (failing.includes(cmd)) throw `${cmd} 失败`;
      return (cmd === 'list_snippets' ? [snippet] : 3) as T;
    },
    reportError: (error) => errors.push(error),
  });
  return { store, sent, errors };
}

describe('snippet store', () => {
  it.each([
    { name: 'save new', act: 'save', sent: ['save_snippet', { id: null, name: 'n', command: 'c' }] },
    { name: 'remove', act: 'remove', sent: ['delete_snippet', { id: 3 }] },
  ] as const)('$name sends its command, then reads the list again; a failure is reported and not followed by a read', async ({ act, sent: first }) => {
    const run = (store: ReturnType<typeof backEnd>['store']) =>
      act === 'save' ? store.getState().save(null, 'n', 'c') : store.getState().remove(3);

    const ok = backEnd();
    await expect(run(ok.store)).resolves.toBe(true);
    expect(ok.sent).toEqual([first, ['list_snippets', undefined]]);
    expect(ok.store.getState().snippets).toEqual([snippet]);

    const failed = backEnd([first[0]]);
    await expect(run(failed.store)).resolves.toBe(false);
    expect(failed.sent).toEqual([first]);
    expect(failed.errors).toEqual([`${first[0]} 失败`]);
  });

  it('opens empty-handed, then shows the list, or no snippets and the error when it cannot be read', async () => {
    const ok = backEnd();
    const opening = ok.store.getState().open();
    expect(ok.store.getState().snippets).toBeNull();
    await opening;
    expect(ok.store.getState().snippets).toEqual([snippet]);

    const failed = backEnd(['list_snippets']);
    await failed.store.getState().open();
    expect(failed.store.getState().snippets).toEqual([]);
    expect(failed.errors).toEqual(['list_snippets 失败']);
  });
});
