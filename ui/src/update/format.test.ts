import { describe, expect, it } from 'vitest';
import { toFailure } from './failure';
import { sizeText, timeText } from './format';

describe('sizeText', () => {
  it.each([
    [null, '未知'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [25 * 1024 * 1024 + 300_000, '25.3 MB'],
  ])('%s → %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));
});

describe('timeText', () => {
  it('is 24-hour local time', () => expect(timeText(new Date(2025, 0, 1, 21, 5, 7))).toBe('21:05:07'));
});

describe('toFailure', () => {
  it.each([
    [{ kind: 'blocked', message: 'm' }, { kind: 'blocked', message: 'm' }],
    [{ kind: 'other', message: 'm' }, { kind: 'unknown', message: 'm' }],
    ['数据库错误: x', { kind: 'unknown', message: '数据库错误: x' }],
    [new Error('boom'), { kind: 'unknown', message: 'boom' }],
  ])('%j', (error, failure) => expect(toFailure(error)).toEqual(failure));
});
