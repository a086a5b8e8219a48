// The raw-body call: what goes over the wire and what a refusal turns into.

import { describe, expect, it } from 'vitest';
import { base64ToBytes } from '../core/base64';
import type { SaveMeta } from '../editor/types';
import { CLOSED_TEXT } from './connection';
import { rawCall, type RawDeps } from './rawCall';
import { NO_TOKEN_TEXT } from './socket';

const META: SaveMeta = {
  sessionId: 'tab-1-5',
  path: "/srv/配置 $(x) 'q'.conf",
  baseline: { size: 3, mtime: 4, sha256: 'c'.repeat(64) },
  force: false,
  elevation: { mode: 'password', password: 'pä' },
};

function deps(answer: () => Promise<Response>): RawDeps & { seen: [string, RequestInit][] } {
  const seen: [string, RequestInit][] = [];
  return {
    seen,
    token: () => 'tok',
    fetch: (url, init) => {
      seen.push([url, init]);
      return answer();
    },
  };
}

describe('raw-body call', () => {
  it('posts the bytes with the token and the metadata as Base64 of UTF-8 JSON', async () => {
    const d = deps(async () => new Response('{"status":"saved","baseline":{"size":1,"mtime":2,"sha256":"d"},"backupPath":null,"modeWarning":null}'));
    const body = new Uint8Array([0xef, 0xbb, 0xbf, 0x0d, 0x0a]);
    const outcome = await rawCall('editor_save', META, body, d);
    expect(outcome.status).toBe('saved');
    const [url, init] = d.seen[0]!;
    const headers = init.headers as Record<string, string>;
    expect([url, init.method, headers.Authorization, headers['Content-Type'], init.body]).toEqual([
      '/ipc/editor_save',
      'POST',
      'Bearer tok',
      'application/octet-stream',
      body,
    ]);
    expect(headers['x-vorpex-meta']).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(JSON.parse(new TextDecoder().decode(base64ToBytes(headers['x-vorpex-meta']!)))).toEqual(META);
  });

  it.each([
    [() => Promise.resolve(new Response('"参数错误: 缺少 x-vorpex-meta 请求头"', { status: 400 })), '参数错误: 缺少 x-vorpex-meta 请求头'],
    [() => Promise.resolve(new Response('request too large', { status: 413 })), 'request too large'],
    [() => Promise.resolve(new Response('', { status: 500 })), 'HTTP 500'],
    [() => Promise.reject(new TypeError('Failed to fetch')), CLOSED_TEXT],
  ])('rejects with the text to show (%#)', async (answer, text) => {
    await expect(rawCall('editor_save', META, new Uint8Array(), deps(answer))).rejects.toBe(text);
  });

  it('asks nothing without a token', async () => {
    const d = { ...deps(() => Promise.reject(new Error('unreachable'))), token: () => null };
    await expect(rawCall('editor_save', META, new Uint8Array(), d)).rejects.toBe(NO_TOKEN_TEXT);
    expect(d.seen).toEqual([]);
  });
});
