// Reading stored texts by each kind of rule, with the catalogue's own ranges.

import { describe, expect, it } from 'vitest';
import { CATALOGUE, entryOf, type SettingPath } from './catalogue';
import { storedText, validate, type Value } from './validate';

describe('validate', () => {
  const cases: [SettingPath, string, Value][] = [
    ['terminal.fontSize', '40', 32],
    ['terminal.fontSize', 'abc', 13],
    ['terminal.fontSize', '', 13],
    ['terminal.fontSize', ' 14 ', 14],
    ['terminal.fontSize', '12.5', 13],
    ['terminal.fontSize', '-3', 8],
    ['terminal.fontSize', 'Infinity', 13],
    ['sidebarWidth', '300.4', 300],
    ['sftpWidth', '100', 220],
    ['terminal.scrollback', '1e9', 50000],
    ['terminal.backgroundOpacity', '0.456', 0.46],
    ['terminal.backgroundOpacity', '0', 0.05],
    ['terminal.backgroundOpacity', '2', 1],
    ['connection.defaultPort', '65536', 65535],
    ['status.net', '1', true],
    ['status.net', 'true', true],
    ['status.net', '0', false],
    ['status.net', 'TRUE', false],
    ['status.net', 'yes', false],
    ['theme', 'mint-day', 'mint-day'],
    ['theme', 'ocean', 'cloud-night'],
    ['theme', '', 'cloud-night'],
    ['terminal.cursorStyle', 'bar', 'bar'],
    ['terminal.cursorStyle', 'Bar', 'block'],
    ['transfer.overwrite', 'skip', 'skip'],
    ['appearance.fontMode', 'fancy', 'theme'],
    ['terminal.fontFamily', '', ''],
    ['appearance.uiFont', 'unknown-font', 'unknown-font'],
  ];
  it.each(cases)('%s from %j', (path, text, expected) => {
    expect(validate(entryOf(path), text)).toBe(expected);
  });

  it('gives back every default from its own stored text', () => {
    for (const entry of CATALOGUE) expect(validate(entry, storedText(entry.default))).toBe(entry.default);
  });
});
