// The wire format of the page's one socket to the back end: messages the page sends,
// how replies, channel grants and events are read, and how binary channel frames split.
// Plain functions with no DOM, so the rules are tested without a browser.

import { parseRecord } from '../core/json';

export type Args = Record<string, unknown>;

export type ClientMessage =
  | { op: 'hello'; token: string }
  | { op: 'call'; id: number; cmd: string; args: Args }
  | { op: 'channel' }
  | { op: 'ack'; channel: number; bytes: number }
  | { op: 'close'; channel: number };

export type ServerMessage =
  | { kind: 'reply'; id: number; ok: true; value: unknown }
  | { kind: 'reply'; id: number; ok: false; error: unknown }
  | { kind: 'channel'; id: number }
  | { kind: 'event'; event: string; payload: unknown };

export interface Frame {
  channel: number;
  bytes: Uint8Array;
}

export function encode(message: ClientMessage): string {
  return JSON.stringify(message);
}

function isId(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

// Null for anything that is not one of the server's messages; the caller reports it.
export function decode(text: string): ServerMessage | null {
  const m = parseRecord(text);
  if (!m) return null;
  if (typeof m.event === 'string') return { kind: 'event', event: m.event, payload: m.payload ?? null };
  if (m.op === 'channel' && isId(m.id)) return { kind: 'channel', id: m.id };
  if (m.op === 'reply' && isId(m.id)) {
    if (m.ok === true) return { kind: 'reply', id: m.id, ok: true, value: m.value ?? null };
    // A text for most commands; an object with a kind for the update commands.
    if (m.ok === false) return { kind: 'reply', id: m.id, ok: false, error: m.error ?? null };
  }
  return null;
}

// A binary message is a 4-byte little-endian channel id followed by one frame, which
// always has at least its type byte.
export function splitFrame(data: ArrayBuffer): Frame | null {
  if (data.byteLength < 5) return null;
  const channel = new DataView(data).getUint32(0, true);
  return { channel, bytes: new Uint8Array(data, 4) };
}
