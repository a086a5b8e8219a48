import { describe, expect, it } from 'vitest';
import { canTick, chosenPaths, listed } from './chooserRules';
import { insideRect } from './drop';
import type { DirEntry } from './types';

const dir: DirEntry = { name: 'logs', path: '/h/logs', isDir: true, size: 0, modified: null };
const file: DirEntry = { name: 'a.txt', path: '/h/a.txt', isDir: false, size: 1, modified: null };

describe('the in-page chooser', () => {
  it.each([
    ['file', [false, true]], ['files', [false, true]], ['folders', [true, false]], ['folder', [true, false]], ['save', [false, false]],
  ] as const)('%s ticks folders %s', (mode, [folders, files]) => {
    expect(canTick(mode, dir)).toBe(folders);
    expect(canTick(mode, file)).toBe(files);
  });

  it.each([
    ['file', [], '', null],
    ['file', ['/h/a'], '', ['/h/a']],
    ['files', [], '', null],
    ['files', ['/h/a', '/h/b'], '', ['/h/a', '/h/b']],
    ['folders', [], '', ['/h']],
    ['folders', ['/h/x', '/h/y'], '', ['/h/x', '/h/y']],
    ['folder', ['/h/x'], '', ['/h/x']],
    ['save', [], '  ', null],
    ['save', [], ' out.txt ', ['/h/out.txt']],
  ] as const)('%s with %j and name %j', (mode, ticked, name, paths) => expect(chosenPaths(mode, '/h', ticked, name)).toEqual(paths));

  it('lists every folder and only the files of the asked extensions, in any case', () => {
    const entry = (name: string, isDir = false): DirEntry => ({ name, path: `/h/${name}`, isDir, size: 0, modified: null });
    const entries = [entry('pics.png', true), entry('a.PNG'), entry('b.jpeg'), entry('c.gif'), entry('png'), entry('.png'), entry('d.png.txt')];
    expect(listed(entries, ['png', 'jpeg']).map((e) => e.name)).toEqual(['pics.png', 'a.PNG', 'b.jpeg']);
    expect(listed(entries, undefined)).toEqual(entries);
  });

  it('joins a save name onto a Windows folder with its separator', () => {
    expect(chosenPaths('save', 'C:\\Users\\u', [], 'a.txt')).toEqual(['C:\\Users\\u\\a.txt']);
  });
});

describe('drops', () => {
  const rect = { left: 900, top: 100, right: 1200, bottom: 700 };
  it.each([
    [{ x: 1800, y: 400 }, 2, true],
    [{ x: 1799, y: 400 }, 2, false],
    [{ x: 1000, y: 400 }, 1, true],
    [{ x: 1000, y: 800 }, 1, false],
    [{ x: 2400, y: 1400 }, 2, false],
    [{ x: 1000, y: 400 }, 0, true],
  ])('%j at ratio %d inside: %s', (point, ratio, inside) => expect(insideRect(point, ratio, rect)).toBe(inside));
});
