// Reading the server's messages and splitting binary channel frames.

import { describe, expect, it } from 'vitest';
import { decode, splitFrame } from './protocol';

describe('decode', () => {
  const cases: [string, string, ReturnType<typeof decode>][] = [
    ['reply with value', '{"op":"reply","id":7,"ok":true,"value":{"a":1}}', { kind: 'reply', id: 7, ok: true, value: { a: 1 } }],
    ['reply with null value', '{"op":"reply","id":1,"ok":true}', { kind: 'reply', id: 1, ok: true, value: null }],
    ['failed reply', '{"op":"reply","id":2,"ok":false,"error":"数据库错误: x"}', { kind: 'reply', id: 2, ok: false, error: '数据库错误: x' }],
    ['failed reply with an error object', '{"op":"reply","id":2,"ok":false,"error":{"kind":"http","message":"m"}}', { kind: 'reply', id: 2, ok: false, error: { kind: 'http', message: 'm' } }],
    ['channel grant', '{"op":"channel","id":42}', { kind: 'channel', id: 42 }],
    ['event', '{"event":"forward://auto-start-failed","payload":{"n":1}}', { kind: 'event', event: 'forward://auto-start-failed', payload: { n: 1 } }],
    ['event without payload', '{"event":"update://check"}', { kind: 'event', event: 'update://check', payload: null }],
    ['not JSON', '{"op":', null],
    ['not an object', '[1,2]', null],
    ['unknown op', '{"op":"hello"}', null],
    ['reply without ok', '{"op":"reply","id":3}', null],
    ['reply with text id', '{"op":"reply","id":"3","ok":true}', null],
    ['reply with fractional id', '{"op":"reply","id":1.5,"ok":true}', null],
    ['channel with negative id', '{"op":"channel","id":-1}', null],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(decode(text)).toEqual(expected);
  });
});

describe('splitFrame', () => {
  const message = (...bytes: number[]) => new Uint8Array(bytes).buffer;
  const cases: [string, ArrayBuffer, { channel: number; bytes: number[] } | null][] = [
    ['little-endian id', message(0x01, 0x02, 0x00, 0x00, 9, 8, 7), { channel: 0x0201, bytes: [9, 8, 7] }],
    ['largest id', message(0xff, 0xff, 0xff, 0xff, 1), { channel: 0xffffffff, bytes: [1] }],
    ['type byte only', message(5, 0, 0, 0, 3), { channel: 5, bytes: [3] }],
    ['id without frame', message(5, 0, 0, 0), null],
    ['shorter than an id', message(5, 0), null],
  ];
  it.each(cases)('%s', (_name, data, expected) => {
    const frame = splitFrame(data);
    expect(frame && { channel: frame.channel, bytes: [...frame.bytes] }).toEqual(expected);
  });
});
