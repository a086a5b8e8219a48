// The editor-tab store: the open remote files, the active one and the dialog of the
// moment (elevation, conflict, error, close confirmation). Opening, saving and reloading
// talk to the back end through injected calls; every change of the tabs is written to
// local storage under "vorpex.editor_tabs".

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import { errorText } from '../ipc/errors';
import { afterRefusal, closeNeedsConfirm, elevationFor, saveRoute } from './decisions';
import * as model from './tabModel';
import type { EditorList, EditorTab, TerminalRef } from './tabModel';
import { decodeContent, toSaveBytes } from './text';
import type { Elevation, SaveMeta, SaveOutcome } from './types';

export const EDITOR_TABS_KEY = 'vorpex.editor_tabs';

export type EditorDialog =
  // `force` carries a forced save over to the elevated attempt after a refused direct one.
  | { kind: 'elevation'; tabId: string; force: boolean }
  | { kind: 'conflict'; tabId: string; remoteText: string; elevation: Elevation | null }
  | { kind: 'error'; tabId: string; message: string }
  | { kind: 'close'; tabId: string };

export interface Terminal extends TerminalRef {
  status: string;
}

export interface EditorState extends EditorList {
  dialog: EditorDialog | null;
  saving: boolean;
  openFile: (sessionId: string, path: string) => Promise<void>;
  activate: (id: string) => void;
  setText: (id: string, text: string) => void;
  finishLoading: (id: string, text: string) => void;
  requestSave: (id: string) => void;
  save: (id: string, force: boolean, elevation: Elevation | null) => Promise<void>;
  reload: (id: string) => Promise<void>;
  requestClose: (id: string) => void;
  closeTab: (id: string) => void;
  dismissDialog: () => void;
  attach: (terminals: readonly TerminalRef[]) => void;
}

export interface EditorDeps {
  call: Call;
  saveFile: (meta: SaveMeta, bytes: Uint8Array) => Promise<SaveOutcome>;
  terminals: () => readonly Terminal[];
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  newId: () => string;
  // Hands over edits the code editor still holds, before the tab's text is read.
  flushText: () => void;
  // Runs the write of the stored tabs; the page coalesces a burst of keystrokes.
  defer: (write: () => void) => void;
  notify: { error: (error: unknown) => void; success: (text: string) => void };
}

function readStored(storage: EditorDeps['storage']): string | null {
  try {
    return storage?.getItem(EDITOR_TABS_KEY) ?? null;
  } catch {
    return null;
  }
}

type Set = (partial: Partial<EditorState>) => void;
type Get = () => EditorState;

function saveActions(deps: EditorDeps, set: Set, get: Get) {
  const apply = (change: (l: EditorList) => EditorList) => set(change(get()));
  const succeeded = (tab: EditorTab, outcome: Extract<SaveOutcome, { status: 'saved' }>) => {
    apply((l) => model.markSaved(l, tab.id, tab.text, outcome.baseline));
    deps.notify.success(outcome.backupPath ? `已保存，备份：${outcome.backupPath}` : '已保存');
    if (outcome.modeWarning) deps.notify.error(outcome.modeWarning);
    apply((l) => model.closeEditor(l, tab.id));
  };
  const save = async (id: string, force: boolean, chosen: Elevation | null) => {
    deps.flushText();
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab || tab.loading) return;
    const elevation = elevationFor(tab.meta, chosen);
    const meta: SaveMeta = { sessionId: tab.sessionId, path: tab.path, baseline: tab.baseline, force, elevation };
    set({ dialog: null, saving: true });
    try {
      const outcome = await deps.saveFile(meta, toSaveBytes(tab.text, tab.meta.eol, tab.meta.bom));
      if (outcome.status === 'saved') succeeded(tab, outcome);
      else if (outcome.status === 'needsElevation') {
        const next = afterRefusal(elevation);
        set({ dialog: next === 'elevate' ? { kind: 'elevation', tabId: id, force } : { kind: 'error', tabId: id, message: outcome.message } });
      } else {
        const kept = elevation?.mode === 'passwordless' ? elevation : null;
        set({ dialog: { kind: 'conflict', tabId: id, remoteText: decodeContent(outcome.remoteBase64), elevation: kept } });
      }
    } catch (error) {
      set({ dialog: { kind: 'error', tabId: id, message: errorText(error) || '未知错误' } });
    } finally {
      set({ saving: false });
    }
  };
  const requestSave = (id: string) => {
    deps.flushText();
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab || tab.loading || get().saving || get().dialog) return;
    const route = saveRoute(tab.meta);
    if (route === 'elevate') set({ dialog: { kind: 'elevation', tabId: id, force: false } });
    else if (route === 'save') void save(id, false, null);
  };
  const reload = async (id: string) => {
    // Pending edits land before the fresh text replaces them, not after.
    deps.flushText();
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab) return;
    try {
      const meta = await deps.call('editor_open', { sessionId: tab.sessionId, path: tab.path });
      set({ ...model.reloaded(get(), id, meta), dialog: null });
    } catch (error) {
      deps.notify.error(error);
    }
  };
  return { save, requestSave, reload };
}

export function createEditorStore(deps: EditorDeps) {
  const store = create<EditorState>()((set, get) => {
    const apply = (change: (l: EditorList) => EditorList) => {
      const state = get();
      const next = change(state);
      if (next.tabs !== state.tabs || next.activeId !== state.activeId) set({ tabs: next.tabs, activeId: next.activeId });
    };
    return {
      ...model.restore(readStored(deps.storage), deps.newId),
      dialog: null,
      saving: false,
      openFile: async (sessionId, path) => {
        const terminal = deps.terminals().find((t) => t.id === sessionId);
        if (!terminal || terminal.status !== 'connected') {
          deps.notify.error('请先连接该主机再编辑文件');
          return;
        }
        try {
          const meta = await deps.call('editor_open', { sessionId, path });
          apply((l) => model.openFile(l, terminal, meta, deps.newId()));
        } catch (error) {
          deps.notify.error(error);
        }
      },
      activate: (id) => apply((l) => model.activate(l, id)),
      setText: (id, text) => apply((l) => model.setText(l, id, text)),
      finishLoading: (id, text) => apply((l) => model.finishLoading(l, id, text)),
      ...saveActions(deps, set, get),
      requestClose: (id) => {
        deps.flushText();
        const tab = get().tabs.find((t) => t.id === id);
        if (!tab || get().saving) return;
        if (closeNeedsConfirm(tab)) set({ dialog: { kind: 'close', tabId: id } });
        else get().closeTab(id);
      },
      closeTab: (id) => {
        if (get().dialog?.tabId === id) set({ dialog: null });
        apply((l) => model.closeEditor(l, id));
      },
      dismissDialog: () => set({ dialog: null }),
      attach: (terminals) => apply((l) => model.attach(l, terminals)),
    };
  });

  store.subscribe((state, previous) => {
    if (state.tabs === previous.tabs) return;
    deps.defer(() => {
      try {
        deps.storage?.setItem(EDITOR_TABS_KEY, JSON.stringify(model.toPersisted(store.getState())));
      } catch {
        // A full or disabled storage only costs the unsaved edits of the next start.
      }
    });
  });
  return store;
}
