// The background URL cache: the three most recently used pictures answer without a
// read, the least recently used goes first, and failures are asked again.

import { describe, expect, it } from 'vitest';
import { createUrlCache } from './urlCache';

function setup(fail: Set<string> = new Set()) {
  const reads: string[] = [];
  const url = createUrlCache(async (path) => {
    reads.push(path);
    if (fail.has(path)) throw '背景图片已丢失，请在设置里重新选择';
    return `data:image/png;base64,${path}`;
  });
  return { url, reads };
}

describe('background URL cache', () => {
  it('keeps the three most recently used and evicts the least recently used', async () => {
    const { url, reads } = setup();
    for (const p of ['a', 'b', 'c', 'a', 'd', 'a', 'c', 'b']) await url(p);
    // After a, b, c: a is used again, so d evicts b; c and a stay; b is read again and evicts d.
    expect(reads).toEqual(['a', 'b', 'c', 'd', 'b']);
    expect(await url('c')).toBe('data:image/png;base64,c');
  });

  it('does not keep a failed read', async () => {
    const fail = new Set(['gone']);
    const { url, reads } = setup(fail);
    await expect(url('gone')).rejects.toBe('背景图片已丢失，请在设置里重新选择');
    fail.clear();
    expect(await url('gone')).toBe('data:image/png;base64,gone');
    expect(reads).toEqual(['gone', 'gone']);
  });
});
