import { describe, expect, it } from 'vitest';
import type { Call } from '../ipc/commands';
import { createRecordingsStore, readRecording, STOPPED_TEXT } from './store';
import type { RecordingFile } from './types';

const FILE: RecordingFile = { name: '20261214-010203-0a1b2c3d.cast', title: 't', timestamp: 1, width: 80, height: 24, size: 10, duration: 1 };

function setup(answers: Record<string, (args: unknown) => unknown>) {
  const calls: string[] = [];
  const errors: unknown[] = [];
  const notes: string[] = [];
  const call = (async (cmd: string, args?: unknown) => {
    calls.push(`${cmd} ${JSON.stringify(args ?? {})}`);
    const answer = answers[cmd];
    if (!answer) throw new Error(`unexpected ${cmd}`);
    return answer(args);
  }) as Call;
  const store = createRecordingsStore({ call, reportError: (e) => errors.push(e), inform: (kind, text) => notes.push(`${kind}: ${text}`) });
  return { store, calls, errors, notes };
}

describe('recordings store', () => {
  it('tracks which session records into which file, and a stop by the back end', async () => {
    const { store, calls, notes } = setup({
      recording_start: () => ({ name: FILE.name }),
      recording_stop: () => null,
      list_recordings: () => [FILE],
    });
    await store.getState().start('tab-1');
    expect(store.getState().active).toEqual({ 'tab-1': FILE.name });
    expect(store.getState().files).toEqual([FILE]);

    // Another recording's end, or one already stopped, changes nothing.
    store.getState().stopped({ sessionId: 'tab-1', name: 'other.cast', reason: 'limit' });
    expect(store.getState().active).toEqual({ 'tab-1': FILE.name });
    store.getState().stopped({ sessionId: 'tab-1', name: FILE.name, reason: 'limit' });
    expect(store.getState().active).toEqual({});
    expect(notes).toEqual([`error: ${STOPPED_TEXT.limit}`]);

    await store.getState().start('tab-1');
    await store.getState().stop('tab-1');
    expect(store.getState().active).toEqual({});
    expect(calls.filter((c) => !c.startsWith('list_'))).toEqual([
      'recording_start {"sessionId":"tab-1"}',
      'recording_start {"sessionId":"tab-1"}',
      'recording_stop {"sessionId":"tab-1"}',
    ]);
  });

  it('reports a failed action and still reads the list again', async () => {
    const { store, errors, calls } = setup({
      delete_recording: () => {
        throw '参数错误: 录制进行中，请先停止录制';
      },
      list_recordings: () => [FILE],
    });
    await store.getState().remove(FILE.name);
    expect(errors).toEqual(['参数错误: 录制进行中，请先停止录制']);
    expect(calls.at(-1)).toBe('list_recordings {}');
    expect(store.getState().files).toEqual([FILE]);
  });
});

describe('readRecording', () => {
  it('joins the parts from each next offset until the end', async () => {
    const parts: Record<number, { text: string; next: number; size: number }> = {
      0: { text: 'head\n', next: 5, size: 12 },
      5: { text: 'event\n', next: 11, size: 12 },
      11: { text: 'x', next: 12, size: 12 },
    };
    const { calls } = setup({});
    const call = (async (cmd: string, args: { offset: number }) => {
      calls.push(`${cmd} ${args.offset}`);
      return parts[args.offset];
    }) as unknown as Call;
    expect(await readRecording(call, FILE.name)).toBe('head\nevent\nx');
    expect(calls).toEqual(['read_recording 0', 'read_recording 5', 'read_recording 11']);
  });
});
