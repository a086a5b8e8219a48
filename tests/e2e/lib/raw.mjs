// Raw HTTP and WebSocket clients over plain TCP, for tests that must send what a browser
// never would: forged Host and Origin headers, oversized or dribbled requests, and
// malformed WebSocket frames.

import { randomBytes } from 'node:crypto';
import net from 'node:net';

// Opens a TCP connection to the bridge and collects everything it answers.
export function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const conn = { socket, received: Buffer.alloc(0), closed: false, waiters: [] };
    const wake = () => {
      for (const w of conn.waiters.splice(0)) w();
    };
    socket.on('data', (chunk) => {
      conn.received = Buffer.concat([conn.received, chunk]);
      wake();
    });
    socket.on('close', () => {
      conn.closed = true;
      wake();
    });
    socket.on('error', () => {});
    socket.once('connect', () => resolve(conn));
    socket.once('error', reject);
  });
}

// Resolves once `ready(conn)` holds or the peer closed; rejects after `timeoutMs`.
export function until(conn, ready, timeoutMs = 5_000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no answer in time')), timeoutMs);
    const check = () => {
      if (ready(conn) || conn.closed) {
        clearTimeout(timer);
        resolve(conn);
      } else {
        conn.waiters.push(check);
      }
    };
    check();
  });
}

const headEnd = (conn) => conn.received.indexOf('\r\n\r\n');

// The status code of the first response on `conn`, or 0 when it closed without one.
export async function status(conn, timeoutMs) {
  await until(conn, (c) => headEnd(c) >= 0, timeoutMs);
  const match = /^HTTP\/1\.1 (\d{3})/.exec(conn.received.toString('latin1'));
  return match ? Number(match[1]) : 0;
}

// Sends one request with exactly the given headers and resolves with its status code.
export async function request(port, { method = 'GET', target = '/', headers = {}, body = '' }) {
  const conn = await connect(port);
  const lines = [`${method} ${target} HTTP/1.1`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
  if (body !== '' || method === 'POST') lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  conn.socket.write(`${lines.join('\r\n')}\r\n\r\n`);
  if (body !== '') conn.socket.write(body);
  const code = await status(conn);
  conn.socket.destroy();
  return code;
}

// A client frame: FIN, the opcode, masked as a client must unless `unmasked`.
export function frame(opcode, payload, { fin = true, rsv = 0, unmasked = false } = {}) {
  const data = Buffer.from(payload);
  const head = [(fin ? 0x80 : 0) | (rsv << 4) | opcode];
  const mask = unmasked ? 0 : 0x80;
  if (data.length < 126) head.push(mask | data.length);
  else if (data.length < 65536) head.push(mask | 126, data.length >> 8, data.length & 0xff);
  else {
    const big = Buffer.alloc(8);
    big.writeBigUInt64BE(BigInt(data.length));
    head.push(mask | 127, ...big);
  }
  if (unmasked) return Buffer.concat([Buffer.from(head), data]);
  const key = randomBytes(4);
  const masked = Buffer.from(data.map((b, i) => b ^ key[i % 4]));
  return Buffer.concat([Buffer.from(head), key, masked]);
}

// Server frames in `buffer`: [{opcode, payload}], and the bytes left over.
function parseFrames(buffer) {
  const frames = [];
  let at = 0;
  for (;;) {
    if (buffer.length - at < 2) break;
    let length = buffer[at + 1] & 0x7f;
    let offset = at + 2;
    if (length === 126) {
      if (buffer.length - at < 4) break;
      length = buffer.readUInt16BE(at + 2);
      offset = at + 4;
    } else if (length === 127) {
      if (buffer.length - at < 10) break;
      length = Number(buffer.readBigUInt64BE(at + 2));
      offset = at + 10;
    }
    if (buffer.length < offset + length) break;
    frames.push({ opcode: buffer[at] & 0x0f, payload: buffer.subarray(offset, offset + length) });
    at = offset + length;
  }
  return { frames, rest: buffer.subarray(at) };
}

// Opens a WebSocket with the given Host and Origin (by default the bridge's own) and
// resolves with {status, ws}; ws is null when the upgrade was refused.
export async function openSocket(port, { host, origin, target = '/ws' } = {}) {
  const conn = await connect(port);
  const key = randomBytes(16).toString('base64');
  const own = `127.0.0.1:${port}`;
  conn.socket.write(
    [
      `GET ${target} HTTP/1.1`,
      `Host: ${host ?? own}`,
      `Origin: ${origin ?? `http://${own}`}`,
      'Upgrade: websocket',
      'Connection: Upgrade',
      `Sec-WebSocket-Key: ${key}`,
      'Sec-WebSocket-Version: 13',
      '',
      '',
    ].join('\r\n'),
  );
  const code = await status(conn);
  if (code !== 101) {
    conn.socket.destroy();
    return { status: code, ws: null };
  }
  conn.received = conn.received.subarray(headEnd(conn) + 4);
  return { status: code, ws: new RawSocket(conn) };
}

export class RawSocket {
  constructor(conn) {
    this.conn = conn;
    this.messages = [];
  }

  get closed() {
    return this.conn.closed;
  }

  send(bytes) {
    this.conn.socket.write(bytes);
  }

  text(value) {
    this.send(frame(0x1, typeof value === 'string' ? value : JSON.stringify(value)));
  }

  // Text messages parsed as JSON, binary ones as {binary}; a close frame ends the list.
  #drain() {
    const { frames, rest } = parseFrames(this.conn.received);
    this.conn.received = Buffer.from(rest);
    for (const f of frames) {
      if (f.opcode === 0x1) this.messages.push(JSON.parse(f.payload.toString('utf8')));
      else if (f.opcode === 0x2) this.messages.push({ binary: Buffer.from(f.payload) });
      else if (f.opcode === 0x8) this.messages.push({ close: f.payload.length >= 2 ? f.payload.readUInt16BE(0) : 0 });
    }
  }

  // The first message that `match` accepts (taken off the list), or null once the socket
  // closed without one.
  async next(match, timeoutMs = 5_000) {
    const take = () => {
      this.#drain();
      const i = this.messages.findIndex(match);
      return i >= 0 ? this.messages.splice(i, 1)[0] : undefined;
    };
    let found;
    await until(this.conn, () => (found = take()) !== undefined, timeoutMs);
    return found ?? take() ?? null;
  }

  // Resolves with whether the bridge ended the socket (a close frame or the TCP close).
  async ended(timeoutMs = 5_000) {
    const close = await this.next((m) => 'close' in m, timeoutMs).catch(() => null);
    if (close) return true;
    await until(this.conn, () => false, timeoutMs).catch(() => {});
    return this.closed;
  }

  destroy() {
    this.conn.socket.destroy();
  }
}
