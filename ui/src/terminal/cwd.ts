// Follows the remote shell's working directory through the OSC 7 and OSC 1337
// "CurrentDir=" sequences in its output. Keeps at most the unfinished part of one
// sequence between output frames, and decodes only from the start of a sequence: the
// bytes of a flood are searched for ESC ] natively and never become text here.

const OSC_START = '\x1b]';
const BEL = '\x07';
const ST = '\x1b\\';
// A shell that never terminates its sequence must not make the buffer grow forever.
const MAX_PENDING = 4096;

function terminatorOf(buffer: string, from: number): { at: number; length: number } | null {
  const bel = buffer.indexOf(BEL, from);
  const st = buffer.indexOf(ST, from);
  if (bel < 0 && st < 0) return null;
  if (st < 0 || (bel >= 0 && bel < st)) return { at: bel, length: 1 };
  return { at: st, length: 2 };
}

function candidateOf(payload: string): string | null {
  const split = payload.indexOf(';');
  if (split < 0) return null;
  const code = payload.slice(0, split);
  const rest = payload.slice(split + 1);
  if (code === '7') return rest;
  if (code === '1337') {
    const part = rest.split(';').find((p) => p.startsWith('CurrentDir='));
    return part === undefined ? null : part.slice('CurrentDir='.length);
  }
  return null;
}

// The path a candidate names, or null when it names none.
export function pathOf(candidate: string): string | null {
  const text = candidate.trim();
  if (text === '') return null;
  let path: string;
  if (text.startsWith('file://')) {
    const afterHost = text.indexOf('/', 'file://'.length);
    path = afterHost < 0 ? '/' : text.slice(afterHost);
  } else if (text.startsWith('/')) {
    path = text;
  } else {
    return null;
  }
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

const ESC = 0x1b;
const BRACKET = 0x5d;

// Where the first sequence (or a trailing ESC that may start one) begins, or -1. Neither
// byte occurs inside a UTF-8 multi-byte character, so the search needs no decoding.
function sequenceStart(bytes: Uint8Array): number {
  for (let at = bytes.indexOf(ESC); at >= 0; at = bytes.indexOf(ESC, at + 1)) {
    if (at + 1 === bytes.length || bytes[at + 1] === BRACKET) return at;
  }
  return -1;
}

export class CwdParser {
  private buffer = '';
  private readonly decoder = new TextDecoder('utf-8');
  private last: string | null = null;

  constructor(private readonly report: (path: string) => void) {}

  feed(bytes: Uint8Array): void {
    if (this.buffer === '') {
      const start = sequenceStart(bytes);
      if (start < 0) return;
      this.buffer = this.decoder.decode(bytes.subarray(start), { stream: true });
    } else {
      this.buffer += this.decoder.decode(bytes, { stream: true });
    }
    this.scan();
    // Nothing pending: a character cut at the frame's end belongs to no sequence.
    if (this.buffer === '') this.decoder.decode();
  }

  private scan(): void {
    for (;;) {
      const start = this.buffer.indexOf(OSC_START);
      if (start < 0) {
        this.buffer = this.buffer.endsWith('\x1b') ? '\x1b' : '';
        return;
      }
      const body = start + OSC_START.length;
      const end = terminatorOf(this.buffer, body);
      if (!end) {
        if (this.buffer.length - body > MAX_PENDING) {
          this.buffer = this.buffer.slice(body);
          continue;
        }
        this.buffer = this.buffer.slice(start);
        return;
      }
      const candidate = candidateOf(this.buffer.slice(body, end.at));
      this.buffer = this.buffer.slice(end.at + end.length);
      const path = candidate === null ? null : pathOf(candidate);
      if (path !== null && path !== this.last) {
        this.last = path;
        this.report(path);
      }
    }
  }
}
