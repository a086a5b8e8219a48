// The recordings dialog's state and actions: the folder's list, which sessions record
// (and into which file), starting and stopping, a recording that stopped by itself,
// reading a recording back whole, export and deletion. Failures go to the error reporter;
// the list is read again after every change.

import { create } from 'zustand';
import type { Call } from '../ipc/commands';
import type { RecordingFile, RecordingStopped } from './types';

export interface RecordingsState {
  // Null until first read.
  files: RecordingFile[] | null;
  // Session id → the file its running recording writes.
  active: Record<string, string>;
  load: () => Promise<void>;
  start: (sessionId: string) => Promise<void>;
  stop: (sessionId: string) => Promise<void>;
  // The back end stopped a recording by itself.
  stopped: (event: RecordingStopped) => void;
  remove: (name: string) => Promise<void>;
  exportTo: (name: string, path: string) => Promise<void>;
}

export interface RecordingsDeps {
  call: Call;
  reportError: (error: unknown) => void;
  inform: (kind: 'success' | 'error', text: string) => void;
}

export const STOPPED_TEXT: Record<RecordingStopped['reason'], string> = {
  limit: '录制已达到大小上限，已自动停止（文件完整可播放）',
  failed: '录制写入失败，已停止',
};

function without(active: Record<string, string>, sessionId: string): Record<string, string> {
  const next = { ...active };
  delete next[sessionId];
  return next;
}

export function createRecordingsStore(deps: RecordingsDeps) {
  return create<RecordingsState>()((set, get) => {
    const load = async () => {
      try {
        set({ files: await deps.call('list_recordings', {}) });
      } catch (error) {
        set({ files: get().files ?? [] });
        deps.reportError(error);
      }
    };
    // Runs an action, reporting its failure, then reads the list again.
    const act = async (action: () => Promise<void>) => {
      try {
        await action();
      } catch (error) {
        deps.reportError(error);
      }
      await load();
    };
    return {
      files: null,
      active: {},
      load,
      start: (sessionId) =>
        act(async () => {
          const { name } = await deps.call('recording_start', { sessionId });
          set({ active: { ...get().active, [sessionId]: name } });
        }),
      stop: (sessionId) =>
        act(async () => {
          await deps.call('recording_stop', { sessionId });
          set({ active: without(get().active, sessionId) });
        }),
      stopped: (event) => {
        if (get().active[event.sessionId] !== event.name) return;
        set({ active: without(get().active, event.sessionId) });
        deps.inform('error', STOPPED_TEXT[event.reason] ?? STOPPED_TEXT.failed);
        void load();
      },
      remove: (name) => act(() => deps.call('delete_recording', { name }).then(() => undefined)),
      exportTo: (name, path) =>
        act(async () => {
          await deps.call('export_recording', { name, path });
          deps.inform('success', `已导出到 ${path}`);
        }),
    };
  });
}

// A recording's whole text, read in parts of whole lines.
export async function readRecording(call: Call, name: string): Promise<string> {
  const parts: string[] = [];
  let offset = 0;
  for (;;) {
    const chunk = await call('read_recording', { name, offset });
    if (chunk.text === '' || chunk.next <= offset) break;
    parts.push(chunk.text);
    offset = chunk.next;
    if (offset >= chunk.size) break;
  }
  return parts.join('');
}
