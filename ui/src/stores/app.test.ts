// Starting the page: the shell's answer decides between the frame and the start
// screen's error; the product information and flags arrive after the frame is shown.

import { describe, expect, it } from 'vitest';
import { createAppStore } from './app';

const info = { name: 'vorpex', version: '1.3.0', author: 'a', description: 'd' };

function setup(answers: Record<string, () => Promise<unknown>>) {
  const asked: string[] = [];
  const errors: unknown[] = [];
  const store = createAppStore({
    call: <T,>(cmd: string, _args?: unknown) => {
      asked.push(cmd);
      return (answers[cmd]?.() ?? Promise.resolve(null)) as Promise<T>;
    },
    refreshHosts: async () => void asked.push('refresh'),
    loadSettings: async () => void asked.push('settings'),
    reportError: (e) => errors.push(e),
  });
  return { store, asked, errors };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('app store', () => {
  it('shows the frame once lists, settings and shell are in, and fills in the rest later', async () => {
    const { store, asked, errors } = setup({
      shell_capabilities: async () => ({ window: true, dialogs: false, tray: true }),
      app_info: async () => info,
      tray_available: async () => true,
      get_setting: async () => 'true',
    });
    expect(store.getState().phase).toBe('loading');
    await store.getState().load();
    expect(store.getState()).toMatchObject({ phase: 'ready', capabilities: { window: true, dialogs: false, tray: true } });
    await settle();
    expect(store.getState()).toMatchObject({ info, trayAvailable: true, allowSudoPassword: true, updateEnabled: false });
    expect(asked.sort()).toEqual(['app_info', 'get_setting', 'refresh', 'settings', 'shell_capabilities', 'tray_available', 'update_enabled']);
    expect(errors).toEqual([]);
  });

  it('stays on the start screen with the text when the back end cannot be reached', async () => {
    const { store, asked } = setup({ shell_capabilities: () => Promise.reject('与 Vorpex 后端的连接已断开') });
    await store.getState().load();
    expect(store.getState()).toMatchObject({ phase: 'failed', error: '与 Vorpex 后端的连接已断开', info: null });
    expect(asked).not.toContain('app_info');
  });

  it('reports a failing product query without leaving the frame', async () => {
    const { store, errors } = setup({ shell_capabilities: async () => ({ window: false, dialogs: false, tray: false }), app_info: () => Promise.reject('数据库错误: x') });
    await store.getState().load();
    await settle();
    expect(store.getState()).toMatchObject({ phase: 'ready', info: null });
    expect(errors).toEqual(['数据库错误: x']);
  });
});
