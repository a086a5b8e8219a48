// The widget's font list, zoom steps, search counter and accelerated-renderer slots.

import { describe, expect, it } from 'vitest';
import { RendererSlots, searchCounter, terminalFontFamily, zoomedFontSize } from './view';

describe('terminalFontFamily', () => {
  const KUAILE = '"Vorpex Mono KuaiLe", "ZCOOL KuaiLe", sans-serif';
  const SYSTEM = '"PingFang SC", "Microsoft YaHei UI", sans-serif';
  const cases: [string, boolean, string, string][] = [
    ['"Fira Code"', false, SYSTEM, '"Fira Code", Consolas, monospace'],
    ['Menlo, Monospace', false, SYSTEM, 'Menlo, Monospace'],
    ['CONSOLAS', false, SYSTEM, 'CONSOLAS'],
    ['', false, SYSTEM, 'Consolas, monospace'],
    ['"Fira Code"', true, SYSTEM, `"Fira Code", Consolas, monospace, ${SYSTEM}`],
    ['"Fira Code"', true, KUAILE, KUAILE],
    ['"Fira Code"', true, '"Vorpex Mono XiaoWei", serif', '"Vorpex Mono XiaoWei", serif'],
  ];
  it.each(cases)('%j follows UI %s with %j', (family, follows, ui, result) => expect(terminalFontFamily(family, follows, ui)).toBe(result));
});

describe('zoomedFontSize', () => {
  const cases: [number, number, number | null][] = [
    [13, -100, 14],
    [13, 100, 12],
    [32, -1, null],
    [8, 1, null],
    [31, -3, 32],
    [13, 0, null],
  ];
  it.each(cases)('size %i, wheel %i', (size, delta, next) => expect(zoomedFontSize(size, delta)).toBe(next));
});

describe('searchCounter', () => {
  const cases: [string, { index: number; count: number } | null, string][] = [
    ['', { index: 0, count: 3 }, ''],
    ['x', null, '无结果'],
    ['x', { index: -1, count: 0 }, '无结果'],
    ['x', { index: -1, count: 1000 }, '1000+'],
    ['x', { index: 0, count: 3 }, '1/3'],
    ['x', { index: 2, count: 3 }, '3/3'],
  ];
  it.each(cases)('%j %j', (query, results, text) => expect(searchCounter(query, results)).toBe(text));
});

describe('RendererSlots', () => {
  it('gives a fifth view no slot until one is freed', () => {
    const slots = new RendererSlots();
    expect([1, 2, 3, 4, 5].map(() => slots.take())).toEqual([true, true, true, true, false]);
    slots.free();
    expect(slots.take()).toBe(true);
    expect(slots.take()).toBe(false);
  });
});
