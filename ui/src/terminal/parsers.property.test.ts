// Properties of the parsers that read the remote shell's output and the user's keys,
// checked on generated input: frame boundaries never change what the working-directory
// parser reports, its buffer stays bounded whatever arrives, and the command tracker
// never records text from inside an escape sequence or the line after a password prompt.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { CommandTracker } from './commandTracker';
import { CwdParser } from './cwd';

const utf8 = (text: string) => new TextEncoder().encode(text);

function reported(frames: Uint8Array[]): string[] {
  const paths: string[] = [];
  const parser = new CwdParser((path) => paths.push(path));
  for (const frame of frames) parser.feed(frame);
  return paths;
}

// Splits `bytes` at the given cut points (any byte offsets, also inside a character).
function split(bytes: Uint8Array, cuts: number[]): Uint8Array[] {
  const at = [...new Set(cuts.map((c) => c % (bytes.length + 1)))].sort((a, b) => a - b);
  const frames: Uint8Array[] = [];
  let from = 0;
  for (const cut of at) {
    frames.push(bytes.subarray(from, cut));
    from = cut;
  }
  frames.push(bytes.subarray(from));
  return frames;
}

// Terminal output: plain text, escape fragments and working-directory sequences with
// either terminator, in any order.
const pathText = fc.string({ unit: 'grapheme', maxLength: 12 }).map((s) => `/${s.replace(/[\x00-\x1f\x7f]/g, '')}`);
const outputPiece = fc.oneof(
  fc.string({ unit: 'grapheme', maxLength: 20 }),
  fc.constantFrom('\x1b', '\x1b]', '\x07', '\x1b\\', '\x1b]0;title\x07', '\x1b[31m'),
  pathText.map((p) => `\x1b]7;file://host${p}\x07`),
  pathText.map((p) => `\x1b]1337;CurrentDir=${p}\x1b\\`),
);
const output = fc.array(outputPiece, { maxLength: 30 }).map((pieces) => utf8(pieces.join('')));

describe('CwdParser properties', () => {
  it('reports the same paths however the output is cut into frames', () => {
    fc.assert(
      fc.property(output, fc.array(fc.nat(), { maxLength: 12 }), (bytes, cuts) => {
        expect(reported(split(bytes, cuts))).toEqual(reported([bytes]));
      }),
      { numRuns: 500 },
    );
  });

  it('keeps at most one unfinished sequence, whatever the bytes', () => {
    fc.assert(
      fc.property(fc.array(fc.uint8Array({ maxLength: 3000 }), { maxLength: 8 }), (frames) => {
        const parser = new CwdParser(() => {});
        for (const frame of frames) {
          parser.feed(frame);
          // The decoder may hold back up to three bytes of a character as well.
          expect((parser as unknown as { buffer: string }).buffer.length).toBeLessThanOrEqual(4096 + 2);
        }
      }),
      { numRuns: 300 },
    );
  });

  it('reports the paths of well-formed sequences between plain text, in order', () => {
    const plain = fc.string({ unit: 'grapheme', maxLength: 20 }).map((s) => s.replace(/\x1b/g, ''));
    const absolute = pathText.filter((p) => p.trim() === p);
    fc.assert(
      fc.property(fc.array(fc.tuple(plain, absolute), { maxLength: 10 }), (pairs) => {
        const text = pairs.map(([before, path]) => `${before}\x1b]7;${encodeURI(path)}\x07`).join('');
        const expected: string[] = [];
        for (const [, path] of pairs) if (expected.at(-1) !== path) expected.push(path);
        expect(reported([utf8(text)])).toEqual(expected);
      }),
      { numRuns: 300 },
    );
  });
});

describe('CommandTracker properties', () => {
  // Typed text never holds the marker; only the escape sequences around it do.
  const typed = fc.string({ unit: 'grapheme', maxLength: 15 }).map((s) => s.replace(/[\x00-\x1f\x7f§]/g, ''));
  const escape = fc.constantFrom('\x1b]0;§\x07', '\x1b]52;c;§\x1b\\', '\x1b[§1;2H', '\x1b]7;/§\x1b\x1b\\');
  const keys = fc.array(fc.oneof(typed, escape, fc.constant('\r'), fc.constant('\x7f'), fc.constant('\x15')), {
    maxLength: 30,
  });

  it('never records text from inside an escape sequence', () => {
    fc.assert(
      fc.property(keys, (chunks) => {
        const tracker = new CommandTracker();
        for (const chunk of chunks) expect(tracker.feed(chunk) ?? '').not.toMatch(/[§\x00-\x1f\x7f]/);
      }),
      { numRuns: 500 },
    );
  });

  it('never records the line typed after a password prompt', () => {
    const program = fc.constantFrom('sudo', 'su', 'passwd', 'ssh', 'mysql', 'psql');
    fc.assert(
      fc.property(program, typed, typed, (prog, args, secret) => {
        const tracker = new CommandTracker();
        const seen = [...`${prog} ${args}\r`, ...secret, '\r'].map((ch) => tracker.feed(ch)).filter((c) => c !== null);
        expect(seen).toEqual([`${prog} ${args}`.trim()]);
      }),
      { numRuns: 500 },
    );
  });
});
