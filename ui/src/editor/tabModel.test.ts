// The editor tabs: opening, following the terminal tabs, and the stored form that brings
// unsaved edits back after a restart.

import { describe, expect, it } from 'vitest';
import { openedFile } from './fixtures';
import * as model from './tabModel';
import type { EditorList, TerminalRef } from './tabModel';

const T1: TerminalRef = { id: 'tab-1-100', hostId: 1, alias: 'web' };
const T2: TerminalRef = { id: 'tab-2-100', hostId: 2, alias: 'db' };
const T3: TerminalRef = { id: 'tab-3-100', hostId: 1, alias: 'web' };

function ids(prefix = 'editor'): () => string {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

function withFiles(...files: [TerminalRef, string][]): EditorList {
  const next = ids();
  return files.reduce((l, [t, path]) => model.openFile(l, t, openedFile(path, `content of ${path}\n`), next()), model.NO_EDITORS);
}

describe('opening', () => {
  it('makes ids from a per-page counter and the time', () => {
    const make = model.editorIdMaker(() => 1234);
    expect([make(), make()]).toEqual(['editor-1-1234', 'editor-2-1234']);
  });

  it('appends a loading tab and activates an already open file instead of opening it twice', () => {
    let l = withFiles([T1, '/etc/hosts'], [T2, '/etc/hosts']);
    expect(l.tabs.map((t) => [t.id, t.name, t.loading, t.text, t.savedText])).toEqual([
      ['editor-1', 'hosts', true, '', 'content of /etc/hosts\n'],
      ['editor-2', 'hosts', true, '', 'content of /etc/hosts\n'],
    ]);
    l = model.openFile(l, T1, openedFile('/etc/hosts', 'x'), 'editor-9');
    expect([l.tabs.length, l.activeId]).toEqual([2, 'editor-1']);
  });

  it('does not mark a tab dirty while its editor is still taking the text', () => {
    let l = withFiles([T1, '/a']);
    l = model.setText(l, 'editor-1', 'content of /a\n');
    expect(l.tabs[0]!.dirty).toBe(false);
    l = model.finishLoading(l, 'editor-1', 'content of /a\n');
    l = model.setText(l, 'editor-1', 'changed');
    expect(l.tabs[0]!.dirty).toBe(true);
    l = model.setText(l, 'editor-1', 'content of /a\n');
    expect(l.tabs[0]!.dirty).toBe(false);
  });
});

describe('following the terminal tabs', () => {
  it('moves tabs to the first terminal tab of their host, closes the rest, and shows the first', () => {
    const l = { ...withFiles([T1, '/a'], [T2, '/b'], [T3, '/c']), activeId: 'editor-2' };
    const next = model.attach(l, [T3, { ...T1, id: 'tab-9-100' }]);
    expect(next.tabs.map((t) => [t.id, t.sessionId])).toEqual([
      ['editor-1', 'tab-3-100'],
      ['editor-3', 'tab-3-100'],
    ]);
    expect(next.activeId).toBe('editor-1');
    expect(model.attach(l, [])).toEqual(model.NO_EDITORS);
  });

  it('leaves the list alone while every terminal tab is there', () => {
    const l = withFiles([T1, '/a'], [T2, '/b']);
    expect(model.attach(l, [T2, T1])).toBe(l);
  });

  it('shows the first remaining tab after the active one closes', () => {
    const l = withFiles([T1, '/a'], [T1, '/b'], [T1, '/c']);
    expect(model.closeEditor(l, 'editor-3').activeId).toBe('editor-1');
    expect(model.closeEditor({ ...l, activeId: 'editor-2' }, 'editor-3').activeId).toBe('editor-2');
  });
});

describe('the stored form', () => {
  it('keeps edits and drops the content; a restore gets new ids and no loading state', () => {
    let l = withFiles([T1, '/etc/a.conf'], [T2, '/etc/b.conf']);
    l = model.finishLoading(l, 'editor-1', 'content of /etc/a.conf\n');
    l = model.setText(l, 'editor-1', 'edited\n');
    const stored = JSON.stringify(model.toPersisted(l));
    expect(stored).not.toContain(l.tabs[0]!.meta.contentBase64);

    const back = model.restore(stored, ids('again'));
    expect(back.activeId).toBe('again-1');
    expect(back.tabs.map((t) => [t.id, t.sessionId, t.path, t.text, t.dirty, t.loading])).toEqual([
      ['again-1', 'tab-1-100', '/etc/a.conf', 'edited\n', true, false],
      // Stored before its editor took the text: the saved text stands in for it.
      ['again-2', 'tab-2-100', '/etc/b.conf', 'content of /etc/b.conf\n', false, false],
    ]);
    expect(back.tabs[0]!.baseline).toEqual(l.tabs[0]!.baseline);
  });

  it.each([null, '', 'not json', '[]', '{"tabs":3}', '{"tabs":[{"sessionId":1}]}', '{"tabs":[null]}'])('restores nothing from %j', (stored) => {
    expect(model.restore(stored, ids())).toEqual(model.NO_EDITORS);
  });
});
