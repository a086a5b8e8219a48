// The editor store against recorded calls: opening only on a connected session, the bytes
// and metadata a save sends, what each outcome leads to, and the tabs kept in storage.

import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../core/base64';
import type { Call } from '../ipc/commands';
import { openedFile } from './fixtures';
import { EDITOR_TABS_KEY, createEditorStore, type EditorDeps, type Terminal } from './store';
import type { SaveMeta, SaveOutcome } from './types';

const TERMINAL: Terminal = { id: 'tab-1-5', hostId: 7, alias: 'web', status: 'connected' };
const CRLF_BOM = openedFile('/etc/app.conf', 'a=1\r\nb=2\r\n', { eol: 'crlf', bom: true });
const SAVED = { size: 9, mtime: 1800000000, sha256: 'b'.repeat(64) };

function memoryStorage(): Pick<Storage, 'getItem' | 'setItem'> & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

function setup(answers: { open?: typeof CRLF_BOM; save?: () => Promise<SaveOutcome> } = {}, storage = memoryStorage()) {
  const sent: [SaveMeta, Uint8Array][] = [];
  const shown: string[] = [];
  let n = 0;
  const call = (async () => answers.open ?? CRLF_BOM) as unknown as Call;
  const deps: EditorDeps = {
    call,
    saveFile: async (meta, bytes) => {
      sent.push([meta, bytes]);
      return answers.save ? answers.save() : { status: 'saved', baseline: SAVED, backupPath: null, modeWarning: null };
    },
    terminals: () => [TERMINAL, { ...TERMINAL, id: 'tab-2-5', status: 'paused' }],
    storage,
    newId: () => `editor-${++n}`,
    flushText: () => {},
    defer: (write) => write(),
    notify: { error: (e) => void shown.push(`error: ${String(e)}`), success: (t) => void shown.push(`ok: ${t}`) },
  };
  return { store: createEditorStore(deps), sent, shown, storage };
}

async function opened(answers: Parameters<typeof setup>[0] = {}) {
  const s = setup(answers);
  await s.store.getState().openFile(TERMINAL.id, '/etc/app.conf');
  s.store.getState().finishLoading('editor-1', 'a=1\nb=2\n');
  s.store.getState().setText('editor-1', 'a=1\nb=3\n');
  return s;
}

describe('opening', () => {
  it('refuses a session that is not connected, without asking the back end', async () => {
    const { store, shown } = setup();
    await store.getState().openFile('tab-2-5', '/etc/app.conf');
    await store.getState().openFile('tab-gone', '/etc/app.conf');
    expect(store.getState().tabs).toEqual([]);
    expect(shown).toEqual(['error: 请先连接该主机再编辑文件', 'error: 请先连接该主机再编辑文件']);
  });
});

describe('saving', () => {
  it('sends the text as CRLF with the BOM, then closes the tab with the backup named', async () => {
    const { store, sent, shown } = await opened({
      save: async () => ({ status: 'saved', baseline: SAVED, backupPath: '/etc/app.conf.vorpex.bak.1-2', modeWarning: '权限未恢复' }),
    });
    await store.getState().save('editor-1', false, null);
    const [meta, bytes] = sent[0]!;
    expect(meta).toEqual({ sessionId: TERMINAL.id, path: '/etc/app.conf', baseline: CRLF_BOM.baseline, force: false, elevation: null });
    expect([...bytes]).toEqual([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('a=1\r\nb=3\r\n')]);
    expect(shown).toEqual(['ok: 已保存，备份：/etc/app.conf.vorpex.bak.1-2', 'error: 权限未恢复']);
    expect(store.getState().tabs).toEqual([]);
  });

  it('shows a conflict with the remote text and writes nothing more', async () => {
    const remoteBase64 = bytesToBase64(new TextEncoder().encode('a=9\n'));
    const { store } = await opened({ save: async () => ({ status: 'conflict', remoteBase64, remoteBaseline: SAVED }) });
    await store.getState().save('editor-1', false, { mode: 'passwordless' });
    expect(store.getState().dialog).toEqual({ kind: 'conflict', tabId: 'editor-1', remoteText: 'a=9\n', elevation: { mode: 'passwordless' } });
    expect(store.getState().tabs[0]!.dirty).toBe(true);
  });

  it('never keeps a typed password for a later forced save', async () => {
    const remoteBase64 = bytesToBase64(new TextEncoder().encode('x'));
    const { store } = await opened({ save: async () => ({ status: 'conflict', remoteBase64, remoteBaseline: SAVED }) });
    await store.getState().save('editor-1', false, { mode: 'password', password: 'hunter2' });
    expect(JSON.stringify(store.getState())).not.toContain('hunter2');
  });

  const refused = { status: 'needsElevation', message: '文件传输错误: 创建临时文件失败: Permission denied' } as const;
  it.each([
    ['a refusal for rights', () => Promise.resolve(refused), true, { kind: 'elevation', tabId: 'editor-1', force: true }],
    ['a failure', () => Promise.reject('文件传输错误: 写入临时文件失败: Failure'), false, { kind: 'error', tabId: 'editor-1', message: '文件传输错误: 写入临时文件失败: Failure' }],
    ['an empty failure', () => Promise.reject(''), false, { kind: 'error', tabId: 'editor-1', message: '未知错误' }],
  ] as const)('%s leads to its dialog and the tab stays dirty', async (_what, save, force, dialog) => {
    const { store } = await opened({ save });
    await store.getState().save('editor-1', force, null);
    expect(store.getState().dialog).toEqual(dialog);
    expect(store.getState().tabs[0]!.dirty).toBe(true);
  });

  it('shows an elevated save refused for rights as an error instead of asking again', async () => {
    const { store } = await opened({ save: () => Promise.resolve(refused) });
    await store.getState().save('editor-1', false, { mode: 'passwordless' });
    expect(store.getState().dialog).toEqual({ kind: 'error', tabId: 'editor-1', message: refused.message });
  });

  it('asks for elevation first for a writable file that needs it, and saves nothing while loading', async () => {
    const { store, sent } = setup({ open: openedFile('/etc/x', 'x', { needsElevation: true }) });
    await store.getState().openFile(TERMINAL.id, '/etc/x');
    store.getState().requestSave('editor-1');
    expect(sent).toEqual([]);
    store.getState().finishLoading('editor-1', 'x');
    store.getState().requestSave('editor-1');
    expect(store.getState().dialog).toEqual({ kind: 'elevation', tabId: 'editor-1', force: false });
  });

  it('reloads the remote file in place and clears the edits', async () => {
    const { store } = await opened();
    store.setState({ dialog: { kind: 'conflict', tabId: 'editor-1', remoteText: '', elevation: null } });
    await store.getState().reload('editor-1');
    const tab = store.getState().tabs[0]!;
    expect([tab.text, tab.savedText, tab.dirty, store.getState().dialog]).toEqual(['a=1\r\nb=2\r\n', 'a=1\r\nb=2\r\n', false, null]);
  });
});

describe('closing and storage', () => {
  it('asks before dropping edits but not for line endings alone', async () => {
    const { store } = await opened();
    store.getState().requestClose('editor-1');
    expect(store.getState().dialog).toEqual({ kind: 'close', tabId: 'editor-1' });
    store.getState().dismissDialog();
    store.getState().setText('editor-1', 'a=1\r\nb=2\r\n');
    store.getState().requestClose('editor-1');
    expect(store.getState().tabs).toEqual([]);
  });

  it('brings unsaved edits back in a new page', async () => {
    const { storage } = await opened();
    expect(storage.data.get(EDITOR_TABS_KEY)).toContain('b=3');
    const again = setup({}, storage).store.getState();
    expect(again.tabs.map((t) => [t.path, t.text, t.dirty])).toEqual([['/etc/app.conf', 'a=1\nb=3\n', true]]);
    expect(again.activeId).toBe(again.tabs[0]!.id);
  });
});
