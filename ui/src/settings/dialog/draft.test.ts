// The dialog's save from draft to message against a real settings object with an
// in-memory storage and a recorded back end; background tidying; slider overrides.

import { describe, expect, it } from 'vitest';
import { defaultSettings, type SettingPath, type Settings } from '../catalogue';
import { createSettings, type KeyValueStore } from '../settings';
import { PAGES, copiesToDelete, editDraft, isDirty, resetKeys, saveNotice, startDraft, withOpacity, type Draft, type PageId } from './draft';

function setup(local: Record<string, string> = {}, fail = false) {
  const items = new Map(Object.entries(local));
  const storage: KeyValueStore = {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
  const calls: string[] = [];
  const themes: string[] = [];
  const api = createSettings({
    storage,
    call: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      const a = args as { key: string; value?: string };
      calls.push(a.value === undefined ? `${cmd} ${a.key}` : `${cmd} ${a.key}=${a.value}`);
      if (fail) throw '数据库错误: disk I/O error';
      return null as T;
    },
    applyTheme: (s: Settings) => themes.push(s.theme),
  });
  return { api, items, calls, themes };
}

const page = (id: PageId) => PAGES.find((p) => p.id === id)!.keys;

type Step = (d: Draft) => Draft;
const edit = <P extends SettingPath>(path: P, value: Settings[P]): Step => (d) => editDraft(d, path, value);
const reset = (id: PageId): Step => (d) => resetKeys(d, page(id));

describe('saving the draft', () => {
  const cases: { name: string; local?: Record<string, string>; steps: Step[]; notice: string; calls: string[] }[] = [
    { name: 'nothing edited', steps: [], notice: '没有需要保存的修改', calls: [] },
    { name: 'an edit taken back', steps: [edit('terminal.fontSize', 20), edit('terminal.fontSize', 13)], notice: '没有需要保存的修改', calls: [] },
    {
      name: 'only the connect timeout',
      steps: [edit('connection.timeoutSec', 30)],
      notice: '已保存；当前会话不变，新建连接时生效',
      calls: ['set_setting conn.timeoutSec=30'],
    },
    {
      name: 'the port beside a live setting',
      steps: [edit('connection.defaultPort', 2222), edit('connection.autoReconnect', false)],
      notice: '已保存并立即应用；建连超时 / 默认端口将在新建连接时生效',
      calls: ['set_setting conn.autoReconnect=0', 'set_setting conn.defaultPort=2222'],
    },
    {
      name: 'a theme and a font size',
      steps: [edit('theme', 'mint-day'), edit('terminal.fontSize', 16)],
      notice: '已保存并立即应用',
      calls: ['set_setting theme=mint-day', 'set_setting layout.termFontSize=16'],
    },
    {
      name: 'a page already at its defaults still deletes its keys',
      steps: [reset('transfer')],
      notice: '已恢复默认并保存',
      calls: ['delete_setting transfer.overwrite'],
    },
    {
      name: 'the security page also resets the status bar',
      local: { 'vorpex.status.disk': '0' },
      steps: [reset('security')],
      notice: '已保存并立即应用',
      calls: ['delete_setting status.net', 'delete_setting status.metrics', 'delete_setting status.disk', 'delete_setting history.enabled', 'delete_setting behavior.closeToTray'],
    },
    {
      name: 'an edit after a reset unmarks the key',
      steps: [reset('transfer'), edit('transfer.overwrite', 'skip')],
      notice: '已保存并立即应用',
      calls: ['set_setting transfer.overwrite=skip'],
    },
    {
      name: 'a number out of range is clamped before it is stored',
      steps: [edit('terminal.scrollback', 999999)],
      notice: '已保存并立即应用',
      calls: ['set_setting term.scrollback=50000'],
    },
  ];

  it.each(cases)('$name', async ({ local, steps, notice, calls: expected }) => {
    const { api, calls } = setup(local);
    const draft = steps.reduce((d, step) => step(d), startDraft(api.get()));
    const changed = await api.save(draft.values, draft.resets);
    expect(saveNotice(changed, draft.resets.size > 0).text).toBe(notice);
    expect(calls).toEqual(expected);
  });

  it('replaces the settings, mirrors them locally and re-applies the theme once', async () => {
    const { api, items, themes } = setup({ 'vorpex.term.rightClick': 'none' });
    const draft = resetKeys(editDraft(startDraft(api.get()), 'theme', 'peach-night'), page('terminal'));
    await api.save(draft.values, draft.resets);
    expect(api.get()).toMatchObject({ theme: 'peach-night', 'terminal.rightClick': 'paste' });
    expect(items.get('vorpex.theme')).toBe('peach-night');
    expect(items.has('vorpex.term.rightClick')).toBe(false);
    expect(themes).toEqual(['peach-night']);
  });

  it('reports a failing back end after taking the values', async () => {
    const { api } = setup({}, true);
    const draft = editDraft(startDraft(api.get()), 'status.net', false);
    await expect(api.save(draft.values, draft.resets)).rejects.toBe('数据库错误: disk I/O error');
  });
});

describe('the draft', () => {
  it('is dirty after an edit or a reset, and clean when edits are taken back', () => {
    const current = defaultSettings();
    const start = startDraft(current);
    expect(isDirty(start, current)).toBe(false);
    expect(isDirty(editDraft(start, 'status.net', false), current)).toBe(true);
    expect(isDirty(editDraft(editDraft(start, 'status.net', false), 'status.net', true), current)).toBe(false);
    expect(isDirty(resetKeys(start, page('status')), current)).toBe(true);
  });

  it('puts a page back to its defaults without touching other pages', () => {
    const current = { ...defaultSettings(), sidebarWidth: 300, 'terminal.fontSize': 20 };
    const next = resetKeys(startDraft(current), page('appearance'));
    expect(next.values).toMatchObject({ sidebarWidth: 248, 'terminal.fontSize': 20 });
    expect([...next.resets]).toEqual(page('appearance'));
  });
});

describe('background copies to delete', () => {
  it.each([
    { name: 'discarding two choices deletes both', chosen: ['/bg/a.png', '/bg/b.png'], previous: '', saved: null, gone: ['/bg/a.png', '/bg/b.png'] },
    { name: 'saving the second deletes the first', chosen: ['/bg/a.png', '/bg/b.png'], previous: '', saved: '/bg/b.png', gone: ['/bg/a.png'] },
    { name: 'saving a new one deletes the one in use before', chosen: ['/bg/b.png'], previous: '/bg/old.png', saved: '/bg/b.png', gone: ['/bg/old.png'] },
    { name: 'clearing deletes the one in use before', chosen: [], previous: '/bg/old.png', saved: '', gone: ['/bg/old.png'] },
    { name: 'an unchanged background is kept', chosen: [], previous: '/bg/old.png', saved: '/bg/old.png', gone: [] },
    { name: 'discarding keeps the one in use', chosen: ['/bg/a.png'], previous: '/bg/old.png', saved: null, gone: ['/bg/a.png'] },
  ])('$name', ({ chosen, previous, saved, gone }) => {
    expect(copiesToDelete(chosen, previous, saved)).toEqual(gone);
  });
});

describe('opacity overrides written by the sliders', () => {
  it.each([
    { name: 'sets a field', text: '{}', field: 'artwork' as const, value: 0.6, fallback: 1, result: { 'cloud:dark': { artwork: 0.6 } } },
    { name: 'a value back at the default leaves nothing', text: '{"cloud:dark":{"artwork":0.6}}', field: 'artwork' as const, value: 1, fallback: 1, result: {} },
    { name: 'within .001 of the default counts as default', text: '{"cloud:dark":{"panel":0.4}}', field: 'panel' as const, value: 0.0005, fallback: 0, result: {} },
    { name: 'keeps the other field', text: '{"cloud:dark":{"artwork":0.5,"panel":0.4}}', field: 'panel' as const, value: 0, fallback: 0, result: { 'cloud:dark': { artwork: 0.5 } } },
    { name: 'keeps other themes and drops unreadable ones', text: '{"mint:light":{"panel":0.3},"x":5}', field: 'panel' as const, value: 0.25, fallback: 0, result: { 'mint:light': { panel: 0.3 }, 'cloud:dark': { panel: 0.25 } } },
    { name: 'corrupt text starts over', text: 'not json', field: 'artwork' as const, value: 0.3, fallback: 1, result: { 'cloud:dark': { artwork: 0.3 } } },
  ])('$name', ({ text, field, value, fallback, result }) => {
    expect(JSON.parse(withOpacity(text, 'cloud:dark', field, value, fallback))).toEqual(result);
  });
});
