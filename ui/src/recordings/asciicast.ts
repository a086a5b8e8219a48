// Reading an asciicast (version 2) recording: the header line, then one event per line.
// Output and size changes are kept; other events (input, markers) are not played. A line
// that is not an event is skipped, and times never run backwards, so a damaged file still
// plays what it holds.

export interface CastHeader {
  width: number;
  height: number;
  timestamp: number;
  title: string;
}

export type CastEvent = { time: number; kind: 'output'; text: string } | { time: number; kind: 'resize'; cols: number; rows: number };

export interface Cast {
  header: CastHeader;
  events: CastEvent[];
  duration: number;
}

export const BAD_RECORDING = '录制文件格式无效';

function positiveInt(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : fallback;
}

function parseHeader(line: string): CastHeader | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || (value as { version?: unknown }).version !== 2) return null;
  const h = value as Record<string, unknown>;
  return {
    width: positiveInt(h.width, 80),
    height: positiveInt(h.height, 24),
    timestamp: typeof h.timestamp === 'number' ? h.timestamp : 0,
    title: typeof h.title === 'string' ? h.title : '',
  };
}

const RESIZE = /^(\d+)x(\d+)$/;

function parseEvent(line: string): CastEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length < 3) return null;
  const [time, code, data] = value as unknown[];
  if (typeof time !== 'number' || !Number.isFinite(time) || typeof data !== 'string') return null;
  if (code === 'o') return { time, kind: 'output', text: data };
  const size = code === 'r' ? RESIZE.exec(data) : null;
  if (size) return { time, kind: 'resize', cols: Number(size[1]), rows: Number(size[2]) };
  return null;
}

// The parsed recording, or BAD_RECORDING when its first line is no version 2 header.
export function parseCast(text: string): Cast | string {
  const lines = text.split('\n');
  const header = parseHeader(lines[0] ?? '');
  if (!header) return BAD_RECORDING;
  const events: CastEvent[] = [];
  let last = 0;
  for (const line of lines.slice(1)) {
    if (line.trim() === '') continue;
    const event = parseEvent(line);
    if (!event) continue;
    last = Math.max(last, event.time);
    events.push({ ...event, time: last });
  }
  return { header, events, duration: last };
}
