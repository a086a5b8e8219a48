// The page's editor store, kept attached to the terminal tabs, and the one call the file
// panel makes to open a remote file. Nothing here loads the code editor itself: that
// comes with the dialog, on first use.

import { localStorageOrNull } from '../core/storage';
import { invoke } from '../ipc/invoke';
import { rawCall } from '../ipc/rawCall';
import { useTabs } from '../stores/tabs';
import { toast } from '../stores/toasts';
import { flushText } from './liveText';
import { createEditorStore } from './store';
import { editorIdMaker } from './tabModel';

// Keystrokes come faster than a large document can be written; the last state of a
// burst is written once it pauses, and at once when the page goes away.
function coalesced(delayMs: number): (write: () => void) => void {
  let pending: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const flush = () => {
    clearTimeout(timer);
    const write = pending;
    pending = null;
    write?.();
  };
  window.addEventListener('pagehide', () => {
    flushText();
    flush();
  });
  return (write) => {
    pending = write;
    clearTimeout(timer);
    timer = setTimeout(flush, delayMs);
  };
}

export const useEditor = createEditorStore({
  call: invoke,
  saveFile: (meta, bytes) => rawCall('editor_save', meta, bytes),
  terminals: () => useTabs.getState().tabs,
  storage: localStorageOrNull(),
  newId: editorIdMaker(),
  flushText,
  defer: coalesced(300),
  notify: { error: toast.error, success: toast.success },
});

useEditor.getState().attach(useTabs.getState().tabs);
useTabs.subscribe((state, previous) => {
  if (state.tabs !== previous.tabs) useEditor.getState().attach(state.tabs);
});

// Opens `path` of the terminal tab `sessionId` in the editor, or shows why it cannot.
export function openRemoteFile(sessionId: string, path: string): Promise<void> {
  return useEditor.getState().openFile(sessionId, path);
}
