import { describe, expect, it } from 'vitest';
import { formatFullTime, formatShortTime, formatSize } from './format';
import { isEditable, nameProblem } from './names';
import { containingFolder, crumbs, joinLocal, joinRemote, localName, parentPath } from './paths';
import { clickRow, keptSelection, type Selection } from './selection';
import { filterEntries, nextSort, sortButton, sortEntries } from './sorting';
import { countText, deleteConfirmation, deletedText } from './texts';
import type { DirEntry } from './types';

const entry = (name: string, isDir = false, size = 0, modified: number | null = null): DirEntry => ({
  name,
  path: `/d/${name}`,
  isDir,
  size,
  modified,
});

describe('editable names', () => {
  it.each([
    ['Dockerfile', true], ['MAKEFILE', true], ['app.service', true], ['backup.TIMER', true], ['.env', true],
    ['.bashrc', true], ['nginx.conf', true], ['a.YML', true], ['notes.txt', true], ['x.tsx', true],
    ['archive.tar.gz', false], ['.conf', false], ['README', false], ['photo.png', false], ['conf', false],
    ['a.b.json', true], ['service', false],
  ])('%s → %s', (name, editable) => expect(isEditable(name)).toBe(editable));
});

describe('name checks', () => {
  it.each([
    ['file', '.', '文件名不合法'], ['file', '..', '文件名不合法'], ['file', 'a/b', '文件名不能包含 /'],
    ['folder', '..', '目录名不合法'], ['folder', 'x/', '目录名不能包含 /'],
    ['rename', '.', '名称不合法'], ['rename', '/etc', '名称不能包含 /'],
    ['file', '...', null], ['rename', 'a b "c" %d', null],
  ] as const)('%s %s', (kind, name, problem) => expect(nameProblem(kind, name)).toBe(problem));
});

describe('sizes and times', () => {
  it.each([
    [0, '0 B'], [1, '1 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'], [5 * 1024 ** 3, '5.0 GB'], [3.25 * 1024 ** 4, '3.3 TB'], [2048 * 1024 ** 4, '2048.0 TB'],
  ])('%d bytes → %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it('writes local month-day hour:minute with two digits each, and dashes for a missing time', () => {
    const t = new Date(2026, 2, 7, 9, 5, 30).getTime() / 1000;
    expect(formatShortTime(t)).toBe('03-07 09:05');
    expect(formatShortTime(null)).toBe('—');
    expect(formatFullTime(t)).toContain('2026');
    expect(formatFullTime(null)).toBe('未知');
  });
});

describe('paths', () => {
  it.each([
    ['/home/u', 'a', '/home/u/a'], ['/', 'etc', '/etc'], ['.', 'x', './x'], ['/srv/', 'b c', '/srv/b c'],
  ])('join %s + %s', (dir, name, out) => expect(joinRemote(dir, name)).toBe(out));

  it.each([
    ['/home/u', '/home/u'.slice(0, 5)], ['/home/u/', '/home'], ['/home', '/'], ['/', '/'], ['//', '/'], ['.', null], ['~/x', null],
  ])('parent of %s', (path, parent) => expect(parentPath(path)).toBe(parent));

  it.each([['/etc/hosts', '/etc'], ['/etc', '/'], ['/a/b/c', '/a/b']])('folder of %s', (path, folder) =>
    expect(containingFolder(path)).toBe(folder),
  );

  it('makes one crumb per segment and none at the root', () => {
    expect(crumbs('/srv/www/a b')).toEqual([
      { label: 'srv', path: '/srv' },
      { label: 'www', path: '/srv/www' },
      { label: 'a b', path: '/srv/www/a b' },
    ]);
    expect(crumbs('/')).toEqual([]);
  });

  it.each([
    ['/home/u/data/', 'data'], ['C:\\data\\logs', 'logs'], ['C:\\', 'C:'], ['/', 'file'], ['', 'file'], ['a\\b/c', 'c'],
  ])('name of local %s', (path, name) => expect(localName(path)).toBe(name));

  // A Linux folder gets `/`: a backslash join would make one file named `dir\name`.
  it.each([
    ['/home/u/Downloads', 'a.txt', '/home/u/Downloads/a.txt'], ['/home/u/', 'b', '/home/u/b'], ['/', 'b', '/b'],
    ['/tmp/back\\slash', 'n', '/tmp/back\\slash/n'], ['C:\\Users\\u\\', 'a.txt', 'C:\\Users\\u\\a.txt'],
    ['C:\\', 'a', 'C:\\a'], ['D:/x/', 'a', 'D:/x\\a'],
  ])('join local %s + %s', (folder, name, out) => expect(joinLocal(folder, name)).toBe(out));
});

describe('sorting and filtering', () => {
  const list = [entry('文件10'), entry('文件9'), entry('b', false, 5, 20), entry('A', false, 50, 10), entry('z-dir', true, 0, 5), entry('c-dir', true), entry('file2'), entry('file10')];
  const names = (rows: readonly DirEntry[]) => rows.map((e) => e.name);

  it.each([
    // The Chinese collation puts Han names before Latin ones, numbers by value.
    ['name', 'asc', ['c-dir', 'z-dir', '文件9', '文件10', 'A', 'b', 'file2', 'file10']],
    ['name', 'desc', ['z-dir', 'c-dir', 'file10', 'file2', 'b', 'A', '文件10', '文件9']],
    // Equal keys keep the listing's order.
    ['size', 'desc', ['z-dir', 'c-dir', 'A', 'b', '文件10', '文件9', 'file2', 'file10']],
    ['modified', 'asc', ['c-dir', 'z-dir', '文件10', '文件9', 'file2', 'file10', 'A', 'b']],
  ] as const)('by %s %s keeps folders first', (key, dir, order) => expect(names(sortEntries(list, key, dir))).toEqual(order));

  it('filters by trimmed text ignoring case and keeps the order', () => {
    const sorted = sortEntries(list, 'name', 'asc');
    expect(names(filterEntries(sorted, '  FILE '))).toEqual(['file2', 'file10']);
    expect(names(filterEntries(sorted, '文件'))).toEqual(['文件9', '文件10']);
    expect(filterEntries(sorted, '   ')).toBe(sorted);
  });

  it('labels the active button with its arrow and the way a click turns it', () => {
    expect(sortButton('name', 'name', 'asc')).toEqual({ text: '名称 ↑', title: '当前按名称排序，点击降序' });
    expect(sortButton('size', 'size', 'desc')).toEqual({ text: '大小 ↓', title: '当前按大小排序，点击升序' });
    expect(sortButton('modified', 'name', 'asc')).toEqual({ text: '时间', title: '按时间排序' });
    expect(nextSort('name', 'name', 'asc')).toEqual({ key: 'name', dir: 'desc' });
    expect(nextSort('size', 'name', 'desc')).toEqual({ key: 'size', dir: 'asc' });
  });
});

describe('selection', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const none: Selection = { selected: new Set(), anchor: null };
  const run = (clicks: [string, string][]) =>
    clicks.reduce((s, [path, keys]) => clickRow(s, order, path, { ctrl: keys.includes('ctrl'), shift: keys.includes('shift') }), none);

  it.each([
    ['a plain click selects only the row', [['b', ''], ['d', '']], ['d'], 'd'],
    ['ctrl toggles', [['b', ''], ['d', 'ctrl'], ['b', 'ctrl']], ['d'], 'b'],
    ['shift selects from the anchor', [['b', ''], ['d', 'shift']], ['b', 'c', 'd'], 'd'],
    ['shift upwards', [['d', ''], ['b', 'shift']], ['b', 'c', 'd'], 'b'],
    ['shift after ctrl extends from the ctrl-clicked row', [['a', ''], ['d', 'ctrl'], ['e', 'shift']], ['d', 'e'], 'e'],
    ['ctrl+shift adds the range', [['a', ''], ['c', 'ctrl'], ['e', 'ctrl shift']], ['a', 'c', 'd', 'e'], 'e'],
    ['shift without anchor selects the row', [['c', 'shift']], ['c'], 'c'],
  ] as const)('%s', (_, clicks, selected, anchor) => {
    const s = run(clicks as unknown as [string, string][]);
    expect([...s.selected].sort()).toEqual(selected);
    expect(s.anchor).toBe(anchor);
  });
});

describe('selection across a fresh listing', () => {
  const current: Selection = { selected: new Set(['/d/a', '/d/b']), anchor: '/d/b' };
  it.each([
    ['the same folder keeps what is still listed', true, ['/d/a', '/d/b', '/d/c'], ['/d/a', '/d/b'], '/d/b'],
    ['a row gone from the folder leaves the selection', true, ['/d/a', '/d/c'], ['/d/a'], null],
    ['another folder starts with nothing selected', false, ['/d/a', '/d/b'], [], null],
  ] as const)('%s', (_, samePath, listed, selected, anchor) => {
    const kept = keptSelection(current, samePath, listed);
    expect([...kept.selected].sort()).toEqual(selected);
    expect(kept.anchor).toBe(anchor);
  });
});

describe('delete and footer texts', () => {
  it.each([
    [[entry('logs', true)], '删除目录', '确定删除远端目录「logs」？目录内的所有内容会一并删除，该操作不可恢复。', '已删除 logs'],
    [[entry('a.txt')], '删除文件', '确定删除远端文件「a.txt」？该操作不可恢复。', '已删除 a.txt'],
    [[entry('a'), entry('b', true)], '删除 2 项', '确定删除选中的 2 项？其中目录会连同内部所有内容一并删除，该操作不可恢复。', '已删除 2 项'],
  ])('%#', (entries, title, message, done) => {
    expect(deleteConfirmation(entries)).toEqual({ title, message });
    expect(deletedText(entries)).toBe(done);
  });

  it('counts with and without a filter', () => {
    expect(countText(3, 20000, true)).toBe('3/20000 项');
    expect(countText(20000, 20000, false)).toBe('20000 项');
  });
});
