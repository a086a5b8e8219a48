// Status-bar and history texts at their unit boundaries, and the choice of mount.

import { describe, expect, it } from 'vitest';
import { chooseMount, formatKb, formatRate, formatUptime, rates, relativeTime, type Mount } from './format';

describe('formatRate', () => {
  const cases: [number, string][] = [
    [0, '0 B/s'],
    [512.4, '512 B/s'],
    [1023, '1023 B/s'],
    [1024, '1.0 KB/s'],
    [1536, '1.5 KB/s'],
    [1048575, '1024.0 KB/s'],
    [1048576, '1.0 MB/s'],
    [5 * 1048576 + 300000, '5.3 MB/s'],
  ];
  it.each(cases)('%s', (n, text) => expect(formatRate(n)).toBe(text));
});

describe('formatKb', () => {
  const cases: [number, string][] = [
    [0, '0K'],
    [1023, '1023K'],
    [1024, '1M'],
    [1536, '2M'],
    [1048575, '1024M'],
    [1048576, '1.0G'],
    [8 * 1048576 + 524288, '8.5G'],
  ];
  it.each(cases)('%s KiB', (n, text) => expect(formatKb(n)).toBe(text));
});

describe('formatUptime', () => {
  const cases: [number, string][] = [
    [0, '0m'],
    [59, '0m'],
    [720, '12m'],
    [3600, '1h0m'],
    [5 * 3600 + 12 * 60 + 30, '5h12m'],
    [86400, '1d0h'],
    [2 * 86400 + 5 * 3600 + 59 * 60, '2d5h'],
  ];
  it.each(cases)('%s s', (n, text) => expect(formatUptime(n)).toBe(text));
});

describe('relativeTime', () => {
  const now = 1_700_000_000;
  const cases: [number, string][] = [
    [-30, '刚刚'],
    [0, '刚刚'],
    [59, '刚刚'],
    [60, '1 分钟前'],
    [3599, '59 分钟前'],
    [3600, '1 小时前'],
    [86399, '23 小时前'],
    [86400, '1 天前'],
    [7 * 86400 - 1, '6 天前'],
  ];
  it.each(cases)('%s s ago', (ago, text) => expect(relativeTime(now - ago, now)).toBe(text));

  it('gives the local date from a week on', () => {
    const at = new Date(2023, 0, 5, 12).getTime() / 1000;
    expect(relativeTime(at, at + 7 * 86400)).toBe('2023/1/5');
  });
});

describe('rates', () => {
  it('divides the differences by the elapsed seconds and never goes below zero', () => {
    expect(rates({ rxBytes: 1000, txBytes: 50, at: 0 }, { rxBytes: 5096, txBytes: 10, at: 2000 })).toEqual({ rx: 2048, tx: 0 });
    expect(rates({ rxBytes: 0, txBytes: 0, at: 5 }, { rxBytes: 9, txBytes: 9, at: 5 })).toEqual({ rx: 0, tx: 0 });
  });
});

describe('chooseMount', () => {
  const m = (mount: string): Mount => ({ mount, totalKb: 1, usedKb: 0, percent: 0 });
  const mounts = [m('/'), m('/home'), m('/home/ann/data/'), m('/mnt/my disk'), m('/srv')];
  const cases: [string | null, string | undefined][] = [
    ['/home/ann/data/x', '/home/ann/data/'],
    ['/home/ann/data', '/home/ann/data/'],
    ['/home/ann', '/home'],
    ['/homework', '/'],
    ['/mnt/my disk/a', '/mnt/my disk'],
    ['/srv', '/srv'],
    ['~', '/'],
    [null, '/'],
  ];
  it.each(cases)('%s', (cwd, expected) => expect(chooseMount(mounts, cwd)?.mount).toBe(expected));

  it('falls back to the first mount without a root, and to nothing without mounts', () => {
    expect(chooseMount([m('/boot'), m('/data')], '/home')?.mount).toBe('/boot');
    expect(chooseMount([], '/home')).toBeNull();
  });
});
