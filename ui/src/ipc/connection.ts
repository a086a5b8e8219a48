// Bookkeeping for the page's one socket: the hello, pending calls, channel grants in
// request order, channels with their frames and acknowledgements, and event listeners.
// Knows nothing of WebSocket: socket.ts feeds it what arrives and gives it a send function.

import { decode, encode, splitFrame, type Args, type ClientMessage } from './protocol';

export const CLOSED_TEXT = '与 Vorpex 后端的连接已断开';

export function closedText(reason: string): string {
  return reason ? `${CLOSED_TEXT}：${reason}` : CLOSED_TEXT;
}

interface Pending<T> {
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

type Send = (data: string) => void;

// One stream of frames from the back end. Frames that arrive before a handler is set
// are kept, so nothing is lost between the grant and the first render.
export class Channel {
  private handler: ((bytes: Uint8Array) => void) | null = null;
  private backlog: Uint8Array[] = [];
  private open = true;
  onClose: (() => void) | null = null;

  constructor(
    readonly id: number,
    private readonly owner: Connection,
  ) {}

  set onMessage(handler: (bytes: Uint8Array) => void) {
    this.handler = handler;
    const waiting = this.backlog;
    this.backlog = [];
    for (const bytes of waiting) handler(bytes);
  }

  // Tells the back end that `bytes` more bytes of this channel's data were rendered.
  ack(bytes: number): void {
    if (this.open && Number.isSafeInteger(bytes) && bytes > 0)
      this.owner.send({ op: 'ack', channel: this.id, bytes });
  }

  close(): void {
    if (!this.open) return;
    this.open = false;
    this.owner.send({ op: 'close', channel: this.id });
    this.owner.forget(this.id);
  }

  deliver(bytes: Uint8Array): void {
    if (this.handler) this.handler(bytes);
    else this.backlog.push(bytes);
  }

  // The socket went away, and with it this channel on the back end.
  dropped(): void {
    if (!this.open) return;
    this.open = false;
    this.onClose?.();
  }
}

export class Connection {
  private nextId = 1;
  private readonly calls = new Map<number, Pending<unknown>>();
  private readonly grants: Pending<Channel>[] = [];
  private readonly channels = new Map<number, Channel>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  // Messages wait here until the socket is open and the hello has gone out first.
  private outbox: string[] | null = [];
  private closedWith: string | null = null;

  constructor(private readonly transport: Send) {}

  opened(token: string): void {
    if (this.closedWith !== null || this.outbox === null) return;
    const waiting = this.outbox;
    this.outbox = null;
    this.transport(encode({ op: 'hello', token }));
    for (const data of waiting) this.transport(data);
  }

  send(message: ClientMessage): void {
    if (this.closedWith !== null) return;
    const data = encode(message);
    if (this.outbox) this.outbox.push(data);
    else this.transport(data);
  }

  call<T>(cmd: string, args: Args): Promise<T> {
    if (this.closedWith !== null) return Promise.reject(this.closedWith);
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.calls.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.send({ op: 'call', id, cmd, args });
    });
  }

  openChannel(): Promise<Channel> {
    if (this.closedWith !== null) return Promise.reject(this.closedWith);
    return new Promise<Channel>((resolve, reject) => {
      this.grants.push({ resolve, reject });
      this.send({ op: 'channel' });
    });
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // A wrapper per registration, so listening twice with one function needs two unlistens.
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => void set.delete(entry);
  }

  received(data: string | ArrayBuffer): void {
    if (this.closedWith !== null) return;
    if (typeof data === 'string') this.receivedText(data);
    else this.receivedFrame(data);
  }

  // Rejects everything still waiting with `text`; later calls reject at once with it.
  closed(text: string): void {
    if (this.closedWith !== null) return;
    this.closedWith = text;
    this.outbox = null;
    for (const pending of this.calls.values()) pending.reject(text);
    this.calls.clear();
    for (const pending of this.grants.splice(0)) pending.reject(text);
    for (const channel of this.channels.values()) channel.dropped();
    this.channels.clear();
  }

  forget(channel: number): void {
    this.channels.delete(channel);
  }

  private receivedText(text: string): void {
    const message = decode(text);
    if (!message) {
      console.error('ipc: unreadable message from the back end', text.slice(0, 200));
      return;
    }
    switch (message.kind) {
      case 'reply': {
        const pending = this.calls.get(message.id);
        if (!pending) {
          console.error('ipc: reply to no pending call', message.id);
          return;
        }
        this.calls.delete(message.id);
        if (message.ok) pending.resolve(message.value);
        else pending.reject(message.error);
        return;
      }
      case 'channel': {
        const pending = this.grants.shift();
        if (!pending) {
          console.error('ipc: channel granted without a request', message.id);
          return;
        }
        const channel = new Channel(message.id, this);
        this.channels.set(message.id, channel);
        pending.resolve(channel);
        return;
      }
      case 'event':
        // One failing listener must not keep the event from the others.
        for (const handler of [...(this.listeners.get(message.event) ?? [])]) {
          try {
            handler(message.payload);
          } catch (error) {
            console.error(`ipc: listener of ${message.event} failed`, error);
          }
        }
        return;
    }
  }

  private receivedFrame(data: ArrayBuffer): void {
    const frame = splitFrame(data);
    if (!frame) {
      console.error('ipc: binary message too short for a channel frame', data.byteLength);
      return;
    }
    // Frames still in flight for a channel the page already closed are dropped.
    this.channels.get(frame.channel)?.deliver(frame.bytes);
  }
}
