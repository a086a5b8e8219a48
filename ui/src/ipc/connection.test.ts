// The socket's bookkeeping, driven through a fake transport that records what is sent.

import { describe, expect, it, vi } from 'vitest';
import { Connection } from './connection';

function setup(open = true) {
  const sent: unknown[] = [];
  const conn = new Connection((data) => sent.push(JSON.parse(data)));
  if (open) conn.opened('tok');
  const reply = (id: number, body: object) => conn.received(JSON.stringify({ op: 'reply', id, ...body }));
  const grant = (id: number) => conn.received(JSON.stringify({ op: 'channel', id }));
  const frame = (channel: number, ...bytes: number[]) => {
    const data = new Uint8Array(4 + bytes.length);
    new DataView(data.buffer).setUint32(0, channel, true);
    data.set(bytes, 4);
    conn.received(data.buffer);
  };
  return { conn, sent, reply, grant, frame };
}

describe('Connection', () => {
  it('sends hello first, then what was asked before the socket opened, in order', () => {
    const { conn, sent } = setup(false);
    void conn.call('app_info', {});
    void conn.openChannel();
    expect(sent).toEqual([]);
    conn.opened('tok');
    expect(sent).toEqual([
      { op: 'hello', token: 'tok' },
      { op: 'call', id: 1, cmd: 'app_info', args: {} },
      { op: 'channel' },
    ]);
  });

  it('settles each call by its id, whatever order the replies come in', async () => {
    const { conn, sent, reply } = setup();
    const first = conn.call('get_host', { id: 4 });
    const second = conn.call('app_info', {});
    expect(sent.slice(1)).toEqual([
      { op: 'call', id: 1, cmd: 'get_host', args: { id: 4 } },
      { op: 'call', id: 2, cmd: 'app_info', args: {} },
    ]);
    reply(2, { ok: true, value: { version: '1.3.0' } });
    reply(1, { ok: false, error: '未找到: 主机 4' });
    await expect(second).resolves.toEqual({ version: '1.3.0' });
    await expect(first).rejects.toBe('未找到: 主机 4');
  });

  it('rejects everything waiting when the socket closes, and every later request at once', async () => {
    const { conn, sent } = setup();
    const call = conn.call('connect_host', {});
    const request = conn.openChannel();
    conn.closed('gone');
    await expect(call).rejects.toBe('gone');
    await expect(request).rejects.toBe('gone');
    await expect(conn.call('app_info', {})).rejects.toBe('gone');
    await expect(conn.openChannel()).rejects.toBe('gone');
    expect(sent.filter((m) => (m as { op: string }).op === 'call')).toHaveLength(1);
  });

  it('hands out channels in request order and routes frames, acks and closes by id', async () => {
    const { conn, sent, grant, frame } = setup();
    const a = conn.openChannel();
    const b = conn.openChannel();
    grant(11);
    grant(12);
    const [first, second] = await Promise.all([a, b]);
    expect([first.id, second.id]).toEqual([11, 12]);

    const seen: [number, number[]][] = [];
    frame(12, 1, 0x41);
    first.onMessage = (bytes) => seen.push([11, [...bytes]]);
    second.onMessage = (bytes) => seen.push([12, [...bytes]]);
    frame(11, 1, 0x42, 0x43);
    frame(99, 1);
    expect(seen).toEqual([
      [12, [1, 0x41]],
      [11, [1, 0x42, 0x43]],
    ]);

    first.ack(2);
    first.ack(0);
    first.close();
    first.close();
    first.ack(5);
    frame(11, 1, 0x44);
    expect(seen).toHaveLength(2);
    expect(sent.slice(-2)).toEqual([
      { op: 'ack', channel: 11, bytes: 2 },
      { op: 'close', channel: 11 },
    ]);

    const dropped = vi.fn();
    second.onClose = dropped;
    conn.closed('gone');
    expect(dropped).toHaveBeenCalledOnce();
  });

  it('delivers events to current listeners, even when one of them throws', () => {
    const { conn } = setup();
    const event = (payload: unknown) => conn.received(JSON.stringify({ event: 'e://x', payload }));
    const got: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    conn.listen('e://x', () => {
      throw new Error('listener bug');
    });
    const stop = conn.listen('e://x', (p) => got.push(p));
    conn.listen('e://other', (p) => got.push(['other', p]));
    event(1);
    stop();
    event(2);
    expect(got).toEqual([1]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
