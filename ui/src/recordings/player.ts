// The player's clock and what it hands the terminal: the position in the recording moves
// with real time times the speed while playing; each step yields the events passed since
// the last one. Seeking back replays from the start, since a terminal cannot be rewound.

import type { Cast, CastEvent } from './asciicast';

export const SPEEDS = [1, 2, 4, 8] as const;
export type Speed = (typeof SPEEDS)[number];

// Index of the first event later than `time`.
export function eventsUpTo(events: readonly CastEvent[], time: number): number {
  let lo = 0;
  let hi = events.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (events[mid]!.time <= time) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export interface Step {
  // Start over with an empty terminal before applying `events`.
  reset: boolean;
  events: CastEvent[];
}

export class PlayerClock {
  private position = 0;
  private applied = 0;  // events handed out so far
  private playing = false;
  private speed: Speed = 1;
  private startedAt = 0;  // real milliseconds when play or the last speed change began
  private startedFrom = 0;

  constructor(private readonly cast: Cast) {}

  get duration(): number {
    return this.cast.duration;
  }
  get isPlaying(): boolean {
    return this.playing;
  }
  get currentSpeed(): Speed {
    return this.speed;
  }
  get finished(): boolean {
    return this.position >= this.cast.duration;
  }

  positionAt(now: number): number {
    if (!this.playing) return this.position;
    return Math.min(this.cast.duration, this.startedFrom + ((now - this.startedAt) / 1000) * this.speed);
  }

  play(now: number): void {
    if (this.playing) return;
    // Playing a finished recording plays it again.
    if (this.finished) this.position = 0;
    this.playing = true;
    this.startedAt = now;
    this.startedFrom = this.position;
  }

  pause(now: number): void {
    this.position = this.positionAt(now);
    this.playing = false;
  }

  setSpeed(speed: Speed, now: number): void {
    this.position = this.positionAt(now);
    this.startedAt = now;
    this.startedFrom = this.position;
    this.speed = speed;
  }

  seek(time: number, now: number): void {
    this.position = Math.max(0, Math.min(this.cast.duration, time));
    this.startedAt = now;
    this.startedFrom = this.position;
  }

  // What to show now; playing stops at the end.
  step(now: number): Step {
    this.position = this.positionAt(now);
    if (this.playing) {
      this.startedAt = now;
      this.startedFrom = this.position;
    }
    if (this.position >= this.cast.duration) this.playing = false;
    const upTo = eventsUpTo(this.cast.events, this.position);
    const reset = upTo < this.applied;
    const from = reset ? 0 : this.applied;
    this.applied = upTo;
    return { reset, events: this.cast.events.slice(from, upTo) };
  }
}

// "m:ss", or "h:mm:ss" from an hour on.
export function formatTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}
