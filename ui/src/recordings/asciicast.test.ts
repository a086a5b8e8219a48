import { describe, expect, it } from 'vitest';
import { BAD_RECORDING, parseCast } from './asciicast';

const HEADER = '{"version":2,"width":100,"height":30,"timestamp":1700000000,"title":"web (root@10.0.0.5:22)"}';

describe('parseCast', () => {
  it('reads the header and the output and size events in order', () => {
    const cast = parseCast(
      [HEADER, '[0.5,"o","\\u001b[31mred\\r\\n"]', '[1.25,"r","120x40"]', '[2,"o","你好"]', ''].join('\n'),
    );
    expect(cast).toEqual({
      header: { width: 100, height: 30, timestamp: 1700000000, title: 'web (root@10.0.0.5:22)' },
      events: [
        { time: 0.5, kind: 'output', text: '\u001b[31mred\r\n' },
        { time: 1.25, kind: 'resize', cols: 120, rows: 40 },
        { time: 2, kind: 'output', text: '你好' },
      ],
      duration: 2,
    });
  });

  it.each([
    ['an empty file', ''],
    ['a version 1 file', '{"version":1,"width":80,"height":24,"stdout":[]}'],
    ['a header that is no JSON', '{"version":2,'],
    ['an event where the header belongs', '[0.1,"o","x"]'],
  ])('refuses %s', (_, text) => {
    expect(parseCast(text)).toBe(BAD_RECORDING);
  });

  it('skips what is not a playable event and keeps times from running backwards', () => {
    const cast = parseCast(
      [
        '{"version":2,"width":0,"height":"x"}',
        '[1,"o","a"]',
        'not json',
        '[2,"i","typed"]',
        '[2.5,"m",""]',
        '[3,"r","wide"]',
        '["4","o","b"]',
        '[0.5,"o","late"]',
        '[5,"o","c"]',
        '[6,"o"',
      ].join('\n'),
    );
    if (typeof cast === 'string') throw new Error(cast);
    expect(cast.header).toEqual({ width: 80, height: 24, timestamp: 0, title: '' });
    expect(cast.events.map((e) => [e.time, e.kind === 'output' ? e.text : 'resize'])).toEqual([
      [1, 'a'],
      [1, 'late'],
      [5, 'c'],
    ]);
    expect(cast.duration).toBe(5);
  });
});
