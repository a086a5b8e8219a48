// What saving and closing decide for a file and an outcome.

import { describe, expect, it } from 'vitest';
import { afterSaveFailure, closeNeedsConfirm, elevationFor, firstLines, saveDisabled, saveRoute } from './decisions';

describe('save route', () => {
  it.each([
    [false, false, 'save', false],
    [true, true, 'save', false],
    [false, true, 'elevate', false],
    [true, false, 'none', true],
  ] as const)('readOnly %s, needsElevation %s: %s', (readOnly, needsElevation, route, disabled) => {
    expect(saveRoute({ readOnly, needsElevation })).toBe(route);
    expect(saveDisabled({ readOnly, needsElevation })).toBe(disabled);
  });

  it('uses the chosen elevation, else password-less sudo when the file needs it', () => {
    const password = { mode: 'password', password: 'pw' } as const;
    expect(elevationFor({ needsElevation: false }, password)).toBe(password);
    expect(elevationFor({ needsElevation: true }, null)).toEqual({ mode: 'passwordless' });
    expect(elevationFor({ needsElevation: false }, null)).toBeNull();
  });
});

describe('after a failed save', () => {
  const passwordless = { mode: 'passwordless' } as const;
  it.each([
    ['文件传输错误: 创建临时文件失败: Permission denied', null, 'elevate'],
    ['文件传输错误: 备份原文件失败: permission denied', null, 'elevate'],
    // Elevation itself refused: asking again would loop.
    ['文件传输错误: 创建临时文件失败: Permission denied', passwordless, 'error'],
    ['连接错误: 提权校验未通过（Exited(1)），文件内容未发送', passwordless, 'error'],
    ['文件传输错误: 读取远端文件属性失败: No such file', null, 'error'],
    ['未找到: 会话 tab-1-1 不存在', null, 'error'],
  ] as const)('%s (elevation %j) leads to %s', (message, elevation, next) => {
    expect(afterSaveFailure(message, elevation)).toBe(next);
  });
});

describe('closing and the conflict preview', () => {
  it.each([
    ['a\nb', 'a\nb', false],
    ['a\nb', 'a\r\nb', false],
    ['a\nb\n', 'a\r\nb', true],
    ['a', 'b', true],
  ])('text %j against saved %j asks first: %s', (text, savedText, asks) => {
    expect(closeNeedsConfirm({ text, savedText })).toBe(asks);
  });

  it('shows the first 30 lines whatever their breaks', () => {
    const lines = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`);
    expect(firstLines(lines.join('\r\n'))).toBe(lines.slice(0, 30).join('\n'));
    expect(firstLines('one\rtwo')).toBe('one\ntwo');
  });
});
