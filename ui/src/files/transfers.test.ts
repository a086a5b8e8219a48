import { describe, expect, it } from 'vitest';
import { measure, newlyCompleted, remainingText, resumedText, rowTexts, type Measured } from './transfers';
import type { Transfer } from './types';

const transfer = (over: Partial<Transfer> = {}): Transfer => ({
  id: 1, direction: 'upload', name: 'a.bin', localPath: '/l/a.bin', remotePath: '/r/a.bin',
  total: 1000, transferred: 0, state: 'running', error: null, cancellable: true,
  resumable: false, resumedFrom: null, restarted: false, ...over,
});

describe('speed', () => {
  it('measures growth over at least 0.3 s and keeps the baseline across polls that come sooner', () => {
    let m: Measured = measure(undefined, transfer({ transferred: 0 }), 1000);
    expect(m.speed).toBe(0);
    m = measure(m, transfer({ transferred: 100 }), 1200);
    expect(m.speed).toBe(0);
    m = measure(m, transfer({ transferred: 500 }), 1500);
    expect(m.speed).toBe(1000);
    m = measure(m, transfer({ transferred: 500 }), 2000);
    expect(m.speed).toBe(0);
    m = measure(m, transfer({ transferred: 900, state: 'completed' }), 2500);
    expect(m.speed).toBe(0);
  });
});

describe('remaining time', () => {
  it.each([
    [500, 100, '剩 5 秒'], [5900, 100, '剩 59 秒'], [6000, 100, '剩 1 分钟'], [89_000, 1000, '剩 1 分钟'],
    [91_000, 1000, '剩 2 分钟'], [3_600_000, 1000, '剩 1.0 小时'], [9_000_000, 1000, '剩 2.5 小时'],
    [100, 0, null], [0, 100, null], [1, 1000, '剩 1 秒'],
  ])('%d bytes at %d B/s', (bytes, speed, text) => expect(remainingText(bytes, speed)).toBe(text));
});

describe('row texts', () => {
  const m = (over: Partial<Transfer>, speed = 0): Measured => ({ ...transfer(over), speed, sampledBytes: 0, sampledAt: 0 });
  it.each([
    ['running with a total', m({ transferred: 512, total: 2048 }, 256), { status: '25%', bar: 25, size: '512 B / 2.0 KB', speed: '256 B/s', remaining: '剩 6 秒' }],
    ['running before the total is known', m({ transferred: 0, total: 0 }), { status: '传输中', bar: 0, size: '0 B', speed: null, remaining: null }],
    ['completed without total', m({ state: 'completed', total: 0, transferred: 0 }), { status: '已完成', bar: 100, size: '0 B', speed: null, remaining: null }],
    ['cancelled', m({ state: 'cancelled', transferred: 300 }), { status: '已取消', bar: 30, size: '300 B / 1000 B', speed: null, remaining: null }],
    ['failed', m({ state: 'failed', transferred: 0 }, 50), { status: '失败', bar: 0, size: '0 B / 1000 B', speed: null, remaining: null }],
    ['odd state', m({ state: 'weird' }), { status: '失败', bar: 0, size: '0 B / 1000 B', speed: null, remaining: null }],
  ] as const)('%s', (_, t, texts) => expect(rowTexts(t)).toEqual({ resumed: null, ...texts }));

  it.each([
    ['a fresh transfer', {}, null],
    ['continued after 1.5 MB', { resumedFrom: 1_572_864 }, '已从 1.5 MB 处继续传输'],
    ['continued with no part file left', { resumedFrom: 0 }, '无可续传的部分，已从头传输'],
    ['a part file that did not match', { resumedFrom: 0, restarted: true }, '续传校验未通过，已从头重新传输'],
    ['one kept, another restarted', { resumedFrom: 4096, restarted: true }, '续传校验未通过，已从头重新传输'],
  ] as const)('how %s started', (_, over, text) => expect(resumedText(transfer(over))).toBe(text));

  it('reports each completed id once', () => {
    const list = [transfer({ id: 1, state: 'completed' }), transfer({ id: 2 }), transfer({ id: 3, state: 'completed' })];
    expect(newlyCompleted(new Set([1]), list)).toEqual([3]);
  });
});
