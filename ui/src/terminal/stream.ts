// A session's output stream as the terminal view reads it: the frames (data, end,
// notice), what each notice writes and does to the tab, and the acknowledgements that
// let the back end send more once the widget has taken the data in.

import { parseRecord } from '../core/json';
import type { TerminalNotice } from '../frame/terminalEvents';
import type { TabStatus } from '../stores/tabs';
import { CwdParser } from './cwd';

export type StreamFrame =
  | { kind: 'data'; bytes: Uint8Array }
  | { kind: 'end' }
  | { kind: 'notice'; notice: TerminalNotice };

const FRAME_DATA = 0;
const FRAME_END = 1;
const FRAME_NOTICE = 2;

export function parseNotice(text: string): TerminalNotice | null {
  const m = parseRecord(text);
  if (!m || typeof m.state !== 'string') return null;
  const notice: TerminalNotice = { state: m.state };
  if (typeof m.message === 'string') notice.message = m.message;
  if (typeof m.attempt === 'number') notice.attempt = m.attempt;
  if (typeof m.delayMs === 'number') notice.delayMs = m.delayMs;
  return notice;
}

// Null for frames the view ignores: empty ones, unknown kinds and unreadable notices.
export function decodeFrame(frame: Uint8Array): StreamFrame | null {
  if (frame.length === 0) return null;
  switch (frame[0]) {
    case FRAME_DATA:
      return { kind: 'data', bytes: frame.subarray(1) };
    case FRAME_END:
      return { kind: 'end' };
    case FRAME_NOTICE: {
      const notice = parseNotice(new TextDecoder().decode(frame.subarray(1)));
      return notice ? { kind: 'notice', notice } : null;
    }
    default:
      return null;
  }
}

export interface NoticeEffect {
  // Written into the terminal, or null for none.
  line: string | null;
  status: TabStatus;
  message?: string;
  input: boolean;
}

function statusLine(colour: number, text: string): string {
  return `\r\n\x1b[${colour}m[${text}]\x1b[0m`;
}

const YELLOW = 33;
const GREEN = 32;
const RED = 31;

export function noticeEffect(notice: TerminalNotice): NoticeEffect | null {
  switch (notice.state) {
    case 'reconnecting': {
      const text = notice.message || '连接已断开，正在尝试重连';
      return { line: statusLine(YELLOW, text), status: 'reconnecting', message: text, input: false };
    }
    case 'reconnected':
      // The new login's output follows: it starts on a line of its own.
      return { line: `${statusLine(GREEN, notice.message || '已重新连接')}\r\n`, status: 'connected', input: true };
    case 'disconnected': {
      const text = notice.message || '连接已断开';
      return { line: statusLine(RED, text), status: 'failed', message: text, input: false };
    }
    case 'closed':
      return notice.message === undefined
        ? { line: null, status: 'closed', input: false }
        : { line: null, status: 'closed', message: notice.message, input: false };
    default:
      return null;
  }
}

export const END_LINE = '\r\n[连接已关闭]';

// Counts the data bytes of a channel until the widget has taken them in. While the page
// is hidden the widget may not get to them for a long time, and the session would stall
// behind the back end's window; so a hidden page acknowledges on receipt.
export class Acknowledger {
  private outstanding: { bytes: number; acked: boolean }[] = [];

  constructor(
    private readonly ack: (bytes: number) => void,
    private readonly hidden: () => boolean,
  ) {}

  // The callback to run once the widget has processed the bytes, or undefined when they
  // were acknowledged at once.
  received(bytes: number): (() => void) | undefined {
    if (bytes === 0) return undefined;
    if (this.hidden()) {
      this.ack(bytes);
      return undefined;
    }
    const entry = { bytes, acked: false };
    this.outstanding.push(entry);
    return () => {
      const index = this.outstanding.indexOf(entry);
      if (index >= 0) this.outstanding.splice(index, 1);
      if (entry.acked) return;
      entry.acked = true;
      this.ack(bytes);
    };
  }

  // The page went out of sight: what it still owes is acknowledged now, once.
  pageHidden(): void {
    let owed = 0;
    for (const entry of this.outstanding) {
      if (!entry.acked) owed += entry.bytes;
      entry.acked = true;
    }
    this.outstanding = [];
    if (owed > 0) this.ack(owed);
  }
}

export interface StreamTarget {
  write: (data: Uint8Array | string, processed?: () => void) => void;
  status: (status: TabStatus, message?: string) => void;
  notice: (notice: TerminalNotice) => void;
  cwdChanged: (path: string) => void;
  setInput: (enabled: boolean) => void;
  ack: (bytes: number) => void;
  hidden: () => boolean;
}

export class OutputStream {
  private stopped = false;
  // Set once the back end said the session is over, so the end frame adds no second line.
  private over = false;
  private readonly cwd: CwdParser;
  private readonly acks: Acknowledger;

  constructor(private readonly target: StreamTarget) {
    this.cwd = new CwdParser(target.cwdChanged);
    this.acks = new Acknowledger(target.ack, target.hidden);
  }

  receive(frame: Uint8Array): void {
    if (this.stopped) return;
    const decoded = decodeFrame(frame);
    if (!decoded) return;
    switch (decoded.kind) {
      case 'data':
        if (decoded.bytes.length === 0) return;
        this.cwd.feed(decoded.bytes);
        this.target.write(decoded.bytes, this.acks.received(decoded.bytes.length));
        return;
      case 'notice':
        return this.noticed(decoded.notice);
      case 'end':
        this.target.setInput(false);
        if (this.over) return;
        this.over = true;
        this.target.status('closed');
        this.target.write(END_LINE);
        return;
    }
  }

  // The channel is gone without an end frame (the page lost its socket).
  lost(): void {
    this.receive(Uint8Array.of(FRAME_END));
  }

  pageHidden(): void {
    this.acks.pageHidden();
  }

  stop(): void {
    this.stopped = true;
  }

  private noticed(notice: TerminalNotice): void {
    const effect = noticeEffect(notice);
    this.target.notice(notice);
    if (!effect) return;
    if (notice.state === 'disconnected' || notice.state === 'closed') this.over = true;
    if (effect.line !== null) this.target.write(effect.line);
    this.target.setInput(effect.input);
    if (effect.message === undefined) this.target.status(effect.status);
    else this.target.status(effect.status, effect.message);
  }
}
