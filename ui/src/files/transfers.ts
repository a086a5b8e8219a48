// Transfer rows: measured speed, remaining time and the texts of a row.

import { formatSize } from './format';
import type { Transfer } from './types';

export interface Measured extends Transfer {
  // Bytes per second, 0 when unknown.
  speed: number;
  // The baseline of the next measurement: `transferred` and when it was read, in ms.
  sampledBytes: number;
  sampledAt: number;
}

const MIN_SAMPLE_MS = 300;

// Speed is the growth since the last sample at least 0.3 s ago; the baseline moves only
// then, so polls that come too close together never shorten the measured interval.
export function measure(previous: Measured | undefined, next: Transfer, now: number): Measured {
  const fresh = { ...next, speed: 0, sampledBytes: next.transferred, sampledAt: now };
  if (!previous || next.state !== 'running') return fresh;
  const elapsed = now - previous.sampledAt;
  if (elapsed < MIN_SAMPLE_MS) return { ...next, speed: 0, sampledBytes: previous.sampledBytes, sampledAt: previous.sampledAt };
  const grown = next.transferred - previous.sampledBytes;
  return { ...fresh, speed: grown > 0 ? (grown * 1000) / elapsed : 0 };
}

export function remainingText(remainingBytes: number, speed: number): string | null {
  if (speed <= 0 || remainingBytes <= 0) return null;
  const seconds = remainingBytes / speed;
  if (seconds < 60) return `剩 ${Math.max(1, Math.round(seconds))} 秒`;
  if (seconds < 3600) return `剩 ${Math.round(seconds / 60)} 分钟`;
  return `剩 ${(seconds / 3600).toFixed(1)} 小时`;
}

const STATE_LABELS: Record<string, string> = { running: '传输中', completed: '已完成', cancelled: '已取消' };

export function stateLabel(state: string): string {
  return STATE_LABELS[state] ?? '失败';
}

export function percent(t: Transfer): number {
  if (t.total > 0) return Math.min(100, Math.floor((t.transferred * 100) / t.total));
  return t.state === 'completed' ? 100 : 0;
}

export interface RowTexts {
  status: string;
  bar: number;
  size: string;
  speed: string | null;
  remaining: string | null;
  // How a transfer that continues a failed one started.
  resumed: string | null;
}

export function resumedText(t: Transfer): string | null {
  if (t.restarted) return '续传校验未通过，已从头重新传输';
  if (t.resumedFrom === null) return null;
  return t.resumedFrom > 0 ? `已从 ${formatSize(t.resumedFrom)} 处继续传输` : '无可续传的部分，已从头传输';
}

export function rowTexts(t: Measured): RowTexts {
  const running = t.state === 'running';
  const bar = percent(t);
  return {
    status: running && t.total > 0 ? `${bar}%` : stateLabel(t.state),
    bar,
    size: t.total > 0 ? `${formatSize(t.transferred)} / ${formatSize(t.total)}` : formatSize(t.transferred),
    speed: running && t.speed > 0 ? `${formatSize(t.speed)}/s` : null,
    remaining: running && t.total > 0 ? remainingText(t.total - t.transferred, t.speed) : null,
    resumed: resumedText(t),
  };
}

// Ids that read `completed` for the first time in this poll.
export function newlyCompleted(seen: ReadonlySet<number>, transfers: readonly Transfer[]): number[] {
  return transfers.filter((t) => t.state === 'completed' && !seen.has(t.id)).map((t) => t.id);
}
