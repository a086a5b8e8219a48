import { describe, expect, it } from 'vitest';
import type { Call } from '../ipc/commands';
import { createUpdateStore, type UpdateDeps } from './store';
import type { UpdateInfo, UpdateProgress } from './types';

const info: UpdateInfo = { version: '1.4.0', currentVersion: '1.3.0', notes: 'n', date: null, size: 10 };

function setup(answers: Record<string, (...a: unknown[]) => Promise<unknown>>) {
  const asked: string[] = [];
  const toasts: string[] = [];
  let progressHandler: ((p: UpdateProgress) => void) | null = null;
  const call = ((cmd: string) => {
    asked.push(cmd);
    return answers[cmd]!();
  }) as unknown as Call;
  const deps: UpdateDeps = {
    call,
    onProgress: (handler) => {
      progressHandler = handler;
      return () => {
        progressHandler = null;
      };
    },
    toast: { info: (t) => toasts.push(`info ${t}`), error: (t) => toasts.push(`error ${t}`) },
    now: () => new Date(2025, 2, 7, 9, 5, 0),
  };
  return { store: createUpdateStore(deps), asked, toasts, progress: () => progressHandler };
}

describe('update checks', () => {
  it('joins a check that is already running', async () => {
    let finish!: (v: unknown) => void;
    const { store, asked } = setup({ check_update: () => new Promise((r) => (finish = r)) });
    const first = store.getState().check();
    const second = store.getState().check();
    expect(store.getState().phase).toBe('checking');
    finish(info);
    await Promise.all([first, second]);
    expect(asked).toEqual(['check_update']);
    expect(store.getState()).toMatchObject({ phase: 'available', info });
    // Once it ended, the next check asks again.
    const third = store.getState().check();
    expect(asked).toHaveLength(2);
    finish(null);
    await third;
    expect(store.getState().phase).toBe('uptodate');
  });

  it.each([
    ['an update', () => Promise.resolve(info), 'available', true, []],
    ['none', () => Promise.resolve(null), 'uptodate', false, ['info 当前已是最新版本']],
    ['a kind', () => Promise.reject({ kind: 'timeout', message: 'm' }), 'error', false, ['error 检查更新超时']],
    ['a text', () => Promise.reject('内部错误: x'), 'error', false, ['error 检查更新失败']],
  ])('reports %s when asked', async (_, answer, phase, opens, toasts) => {
    const s = setup({ check_update: answer });
    await s.store.getState().checkReporting();
    expect(s.store.getState().phase).toBe(phase);
    expect(s.store.getState().dialogOpen).toBe(opens);
    expect(s.toasts).toEqual(toasts);
    expect(s.store.getState().checkedAt).not.toBeNull();
  });

  it('stays silent after start unless there is an update', async () => {
    for (const answer of [() => Promise.resolve(null), () => Promise.reject({ kind: 'http', message: 'm' })]) {
      const s = setup({ check_update: answer });
      await s.store.getState().checkSilently();
      expect(s.toasts).toEqual([]);
      expect(s.store.getState().dialogOpen).toBe(false);
    }
    const s = setup({ check_update: () => Promise.resolve(info) });
    await s.store.getState().checkSilently();
    expect(s.store.getState().dialogOpen).toBe(true);
  });

  it('keeps an unknown kind as unknown with its message', async () => {
    const s = setup({ check_update: () => Promise.reject({ kind: 'weird', message: 'm' }) });
    await s.store.getState().check();
    expect(s.store.getState().failure).toEqual({ kind: 'unknown', message: 'm' });
  });
});

describe('the update dialog', () => {
  it('downloads with progress, then installs; a failed install goes back to ready', async () => {
    let done!: (v: unknown) => void;
    const s = setup({
      check_update: () => Promise.resolve(info),
      download_update: () => new Promise((r) => (done = r)),
      apply_update: () => Promise.reject({ kind: 'unknown', message: 'no' }),
    });
    await s.store.getState().checkSilently();
    const downloading = s.store.getState().download();
    expect(s.store.getState().dialog).toBe('downloading');
    s.store.getState().closeDialog();
    expect(s.store.getState().dialogOpen).toBe(true);
    s.progress()!({ downloaded: 5, total: 10, percent: 50 });
    expect(s.store.getState().progress?.percent).toBe(50);
    done(null);
    await downloading;
    expect(s.store.getState().dialog).toBe('ready');
    expect(s.progress()).toBeNull();
    await s.store.getState().apply();
    expect(s.store.getState().dialog).toBe('ready');
    expect(s.toasts).toEqual(['error 检查更新失败：可稍后重试；如果持续失败，请根据下面的错误信息排查更新源。']);
    s.store.getState().closeDialog();
    expect(s.store.getState().dialogOpen).toBe(false);
  });

  it('returns to idle with the failure when the download fails', async () => {
    const s = setup({
      check_update: () => Promise.resolve(info),
      download_update: () => Promise.reject({ kind: 'signature', message: '安装包签名校验失败：x' }),
    });
    await s.store.getState().checkSilently();
    await s.store.getState().download();
    expect(s.store.getState()).toMatchObject({ dialog: 'idle', downloadFailure: { kind: 'signature' } });
  });
});
