// The import preview's texts: source, counts with and without duplicates, endpoints
// without a user, the first six warnings and the result line.

import { describe, expect, it } from 'vitest';
import { candidateEndpoint, importCount, importResultText, sourceText, summaryText, warningLines } from './importText';
import type { ImportCandidate, ImportPreview } from './types';

const candidate = (alias: string, username = 'root'): ImportCandidate => ({ alias, address: `${alias}.lan`, port: 22, username, keyPath: null, jump: null, note: '' });
const preview = (fields: Partial<ImportPreview>): ImportPreview => ({ path: '/tmp/config', format: 'sshConfig', candidates: [], warnings: [], duplicates: 0, ...fields });

describe('preview texts', () => {
  it.each([
    { name: 'no duplicates', p: preview({ candidates: [candidate('a'), candidate('b')] }), summary: '解析出 2 台主机', count: 2 },
    { name: 'some duplicates', p: preview({ candidates: [candidate('a'), candidate('b'), candidate('c')], duplicates: 2 }), summary: '解析出 3 台主机 其中 2 台与现有主机重复，将跳过', count: 1 },
    { name: 'nothing', p: preview({}), summary: '解析出 0 台主机', count: 0 },
  ])('$name', ({ p, summary, count }) => {
    expect(summaryText(p)).toBe(summary);
    expect(importCount(p)).toBe(count);
  });

  it('names the source kind and the path', () => {
    expect(sourceText(preview({}))).toBe('来源：SSH 配置 · /tmp/config');
    expect(sourceText(preview({ format: 'json', path: '/h/x.json' }))).toBe('来源：Vorpex JSON · /h/x.json');
  });

  it('leaves out an empty user', () => {
    expect(candidateEndpoint(candidate('web'))).toBe('root@web.lan:22');
    expect(candidateEndpoint(candidate('web', ''))).toBe('web.lan:22');
  });

  it.each([
    { count: 0, shown: 0, hidden: null },
    { count: 6, shown: 6, hidden: null },
    { count: 9, shown: 6, hidden: '另有 3 条提示未显示' },
  ])('$count warnings', ({ count, shown, hidden }) => {
    const warnings = Array.from({ length: count }, (_, i) => ({ line: i + 1, message: `m${i}` }));
    const lines = warningLines(preview({ warnings }));
    expect(lines.shown).toHaveLength(shown);
    expect(lines.hidden).toBe(hidden);
    if (count > 0) expect(lines.shown[0]).toBe('第 1 行：m0');
  });

  it.each([
    { result: { imported: 3, skipped: 0 }, text: '已导入 3 台主机' },
    { result: { imported: 0, skipped: 2 }, text: '已导入 0 台主机，跳过 2 台重复' },
  ])('result $result.imported/$result.skipped', ({ result, text }) => {
    expect(importResultText(result)).toBe(text);
  });
});
