// Text to bytes with the file's own line endings and byte-order mark, and back.

import { describe, expect, it } from 'vitest';
import { bytesToBase64 } from '../core/base64';
import { decodeContent, nameFromPath, sameText, toSaveBytes } from './text';
import type { Eol } from './types';

const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join(' ');
const utf8 = (text: string) => hex(new TextEncoder().encode(text));

describe('save bytes', () => {
  const cases: [string, Eol, boolean, string][] = [
    // Typed on LF-only input into a CRLF file with a BOM: CRLF and the BOM come back.
    ['a\nb\n', 'crlf', true, `ef bb bf ${utf8('a\r\nb\r\n')}`],
    ['a\r\nb\rc\n', 'lf', false, utf8('a\nb\nc\n')],
    ['a\r\nb\rc\n', 'crlf', false, utf8('a\r\nb\r\nc\r\n')],
    ['a\r\n\r\nb', 'crlf', false, utf8('a\r\n\r\nb')],
    ['没有换行', 'none', false, utf8('没有换行')],
    ['x\ny', 'none', true, `ef bb bf ${utf8('x\ny')}`],
    ['', 'crlf', true, 'ef bb bf'],
    ['', 'lf', false, ''],
  ];
  it.each(cases)('%j as %s, bom %s', (text, eol, bom, expected) => {
    expect(hex(toSaveBytes(text, eol, bom))).toBe(expected);
  });

  it('round-trips opened content: the BOM is dropped from the text and restored on save', () => {
    const original = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('键=值\r\nk=v\r\n')]);
    const text = decodeContent(bytesToBase64(original));
    expect(text).toBe('键=值\r\nk=v\r\n');
    expect(hex(toSaveBytes(text, 'crlf', true))).toBe(hex(original));
  });
});

describe('names and comparison', () => {
  it.each([
    ['/etc/nginx/nginx.conf', 'nginx.conf'],
    ['relative/file.txt', 'file.txt'],
    ['hosts', 'hosts'],
    ['/etc/', '/etc/'],
    ['/', '/'],
  ])('the name of %s is %s', (path, name) => {
    expect(nameFromPath(path)).toBe(name);
  });

  it.each([
    ['a\r\nb', 'a\nb', true],
    ['a\rb', 'a\nb', true],
    ['a\nb', 'a\nb ', false],
    ['', '\n', false],
  ])('%j and %j are the same text: %s', (a, b, same) => {
    expect(sameText(a, b)).toBe(same);
  });
});
