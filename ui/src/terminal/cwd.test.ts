// The working-directory parser fed frame by frame: split sequences, both terminators,
// both sequence kinds, the path forms, repeats, and the abandoned unterminated sequence.

import { describe, expect, it } from 'vitest';
import { CwdParser, pathOf } from './cwd';

const utf8 = (text: string) => new TextEncoder().encode(text);

function run(frames: (string | Uint8Array)[]): string[] {
  const reported: string[] = [];
  const parser = new CwdParser((path) => reported.push(path));
  for (const frame of frames) parser.feed(typeof frame === 'string' ? utf8(frame) : frame);
  return reported;
}

const CHINESE = utf8('\x1b]7;file://h/home/文档\x07');
// Output ending inside a character, then the rest of it and a sequence.
const CUT = utf8('文件\x1b]7;/cut\x07');

describe('CwdParser', () => {
  const cases: [string, (string | Uint8Array)[], string[]][] = [
    ['OSC 7 with BEL', ['$ \x1b]7;file://box/home/dev\x07$ '], ['/home/dev']],
    ['OSC 7 with ESC \\', ['\x1b]7;file://box/srv\x1b\\'], ['/srv']],
    ['split across two frames', ['out\x1b]7;file://bo', 'x/var/log\x07more'], ['/var/log']],
    ['trailing ESC waits for the bracket', ['text\x1b', ']7;/opt\x07'], ['/opt']],
    ['ESC \\ split between frames', ['\x1b]7;/etc\x1b', '\\'], ['/etc']],
    ['multi-byte character split between frames', [CHINESE.subarray(0, 20), CHINESE.subarray(20)], ['/home/文档']],
    ['character split in plain output before a sequence', [CUT.subarray(0, 4), CUT.subarray(4)], ['/cut']],
    ['colour sequences and a trailing ESC [ are not directory sequences', ['\x1b[31mred\x1b[0m\x1b', '[1m\x1b]7;/c\x07'], ['/c']],
    ['identical path reported once', ['\x1b]7;/a\x07ls\r\n\x1b]7;/a\x07', '\x1b]7;/a\x07'], ['/a']],
    ['changes reported in order', ['\x1b]7;/a\x07\x1b]7;/b\x07\x1b]7;/a\x07'], ['/a', '/b', '/a']],
    ['OSC 1337 CurrentDir', ['\x1b]1337;RemoteHost=u@h;CurrentDir=/home/u\x07'], ['/home/u']],
    ['OSC 1337 without CurrentDir', ['\x1b]1337;SetMark\x07'], []],
    ['other codes are skipped', ['\x1b]0;title /x\x07\x1b]7;/y\x07'], ['/y']],
    ['relative and blank candidates are ignored', ['\x1b]7;home/u\x07\x1b]7;   \x07'], []],
    ['unterminated sequence abandoned past 4096 characters', ['\x1b]7;/lost' + 'x'.repeat(5000), '\x1b]7;/found\x07'], ['/found']],
    ['unterminated sequence under the limit keeps waiting', ['\x1b]7;/lo' + 'x'.repeat(100), 'ng\x07'], [`/lo${'x'.repeat(100)}ng`]],
  ];
  it.each(cases)('%s', (_name, frames, paths) => expect(run(frames)).toEqual(paths));
});

describe('pathOf', () => {
  const cases: [string, string | null][] = [
    ['file://host/home/a%20b', '/home/a b'],
    ['file://host', '/'],
    ['file:///tmp', '/tmp'],
    ['  /plain/path  ', '/plain/path'],
    ['/tmp/100%', '/tmp/100%'],
    ['~/x', null],
    ['', null],
  ];
  it.each(cases)('%j', (candidate, path) => expect(pathOf(candidate)).toBe(path));
});
