// The settings object against a real in-memory storage and a recorded back end: start
// from local storage, override from the back end, theme repair, and single writes.

import { describe, expect, it } from 'vitest';
import type { Settings } from './catalogue';
import { createSettings, type KeyValueStore } from './settings';

class MemoryStorage implements KeyValueStore {
  constructor(readonly items = new Map<string, string>()) {}
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

function setup(local: Record<string, string>, backEnd: Record<string, string> | Error = {}) {
  const storage = new MemoryStorage(new Map(Object.entries(local)));
  const calls: [string, unknown][] = [];
  const themes: string[] = [];
  const api = createSettings({
    storage,
    call: async <T,>(cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd !== 'get_all_settings') return null as T;
      if (backEnd instanceof Error) throw backEnd.message;
      return backEnd as T;
    },
    applyTheme: (s: Settings) => themes.push(s.theme),
  });
  const writes = () => calls.filter(([cmd]) => cmd !== 'get_all_settings');
  return { api, storage, calls, writes, themes };
}

describe('settings at script start', () => {
  it('overlays validated local values on the defaults and repairs the theme key', () => {
    const { api, storage } = setup({
      'vorpex.layout.termFontSize': '40',
      'vorpex.status.net': '0',
      'vorpex.theme': 'retired-theme',
      'vorpex.term.colorScheme': 'solarized',
      'layout.sidebarWidth': '300',
    });
    expect(api.get()).toMatchObject({ 'terminal.fontSize': 32, 'status.net': false, theme: 'cloud-night', sidebarWidth: 248 });
    expect(storage.items.get('vorpex.theme')).toBe('cloud-night');
    expect(storage.items.has('vorpex.term.colorScheme')).toBe(false);
  });

  it('starts from the defaults when storage is unusable', () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    };
    const api = createSettings({ storage: broken, call: () => Promise.reject('x'), applyTheme: () => {} });
    expect(api.get()['terminal.fontSize']).toBe(13);
    expect(() => api.set('terminal.fontSize', 20)).not.toThrow();
    expect(api.get()['terminal.fontSize']).toBe(20);
  });
});

describe('loading from the back end', () => {
  const cases = [
    {
      name: 'back-end values win over local ones',
      local: { 'vorpex.layout.termFontSize': '20', 'vorpex.theme': 'mint-day' },
      backEnd: { 'layout.termFontSize': 'abc', 'status.disk': '0', 'editor.allowSudoPassword': 'true' },
      expected: { 'terminal.fontSize': 13, 'status.disk': false, theme: 'mint-day' },
      writes: [],
    },
    {
      name: 'a stored theme that no longer exists is written back as the default',
      local: { 'vorpex.theme': 'mint-day' },
      backEnd: { theme: 'ocean' },
      expected: { theme: 'cloud-night' },
      writes: [['set_setting', { key: 'theme', value: 'cloud-night' }]],
    },
    {
      name: 'the obsolete key is deleted and the theme stored when it changed',
      local: { 'vorpex.theme': 'mint-day' },
      backEnd: { theme: 'peach-day', 'term.colorScheme': 'x' },
      expected: { theme: 'peach-day' },
      writes: [['delete_setting', { key: 'term.colorScheme' }]],
    },
    {
      name: 'the obsolete key alone resets the theme',
      local: { 'vorpex.theme': 'mint-day' },
      backEnd: { 'term.colorScheme': 'x' },
      expected: { theme: 'cloud-night' },
      writes: [
        ['set_setting', { key: 'theme', value: 'cloud-night' }],
        ['delete_setting', { key: 'term.colorScheme' }],
      ],
    },
    {
      name: 'a failing read keeps the local values',
      local: { 'vorpex.theme': 'mint-day', 'vorpex.layout.sidebarWidth': '300' },
      backEnd: new Error('数据库错误: locked'),
      expected: { theme: 'mint-day', sidebarWidth: 300 },
      writes: [],
    },
  ];
  it.each(cases)('$name', async ({ local, backEnd, expected, writes }) => {
    const t = setup(local, backEnd);
    await t.api.load();
    expect(t.api.get()).toMatchObject(expected);
    expect(t.writes()).toEqual(writes);
    // Applied before the read and again after it; the mirror holds the final state.
    expect(t.themes).toEqual([local['vorpex.theme'], expected.theme]);
    expect(t.storage.items.get('vorpex.theme')).toBe(expected.theme);
    expect(t.storage.items.get('vorpex.layout.termFontSize')).toBe(String(t.api.get()['terminal.fontSize']));
  });

  it('notifies subscribers with a new object', async () => {
    const t = setup({}, { 'status.net': '0' });
    const before = t.api.get();
    const seen: Settings[] = [];
    t.api.store.subscribe((s) => seen.push(s));
    await t.api.load();
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(before);
    expect(before['status.net']).toBe(true);
  });
});

describe('set', () => {
  it('validates, mirrors, stores in the back end and re-applies the theme only when it matters', () => {
    const t = setup({});
    t.api.set('sidebarWidth', 999);
    t.api.set('status.metrics', false);
    t.api.set('appearance.fontMode', 'custom');
    expect(t.api.get()).toMatchObject({ sidebarWidth: 460, 'status.metrics': false, 'appearance.fontMode': 'custom' });
    expect(t.storage.items.get('vorpex.layout.sidebarWidth')).toBe('460');
    expect(t.storage.items.get('vorpex.status.metrics')).toBe('0');
    expect(t.writes()).toEqual([
      ['set_setting', { key: 'layout.sidebarWidth', value: '460' }],
      ['set_setting', { key: 'status.metrics', value: '0' }],
      ['set_setting', { key: 'ui.fontMode', value: 'custom' }],
    ]);
    expect(t.themes).toHaveLength(1);
  });
});
