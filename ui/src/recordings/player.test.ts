import { describe, expect, it } from 'vitest';
import type { Cast, CastEvent } from './asciicast';
import { eventsUpTo, formatSize, formatTime, PlayerClock } from './player';

const out = (time: number, text: string): CastEvent => ({ time, kind: 'output', text });
const CAST: Cast = {
  header: { width: 80, height: 24, timestamp: 0, title: '' },
  events: [out(0, 'a'), out(1, 'b'), out(1, 'c'), out(3, 'd'), out(10, 'e')],
  duration: 10,
};
const texts = (events: CastEvent[]) => events.map((e) => (e.kind === 'output' ? e.text : '')).join('');

describe('eventsUpTo', () => {
  it.each([
    [-1, 0],
    [0, 1],
    [0.99, 1],
    [1, 3],
    [2.5, 3],
    [10, 5],
    [99, 5],
  ])('at %s counts %s events', (time, count) => {
    expect(eventsUpTo(CAST.events, time)).toBe(count);
  });
});

describe('PlayerClock', () => {
  it('hands out each event once, as time passes at the chosen speed', () => {
    const clock = new PlayerClock(CAST);
    clock.play(0);
    expect(texts(clock.step(0).events)).toBe('a');
    expect(texts(clock.step(1000).events)).toBe('bc');
    expect(texts(clock.step(1500).events)).toBe('');
    clock.setSpeed(4, 1500);
    // 1.5 s in, then 0.5 s of real time at 4× is 2 s more: 3.5 s.
    expect(texts(clock.step(2000).events)).toBe('d');
    expect(clock.positionAt(2000)).toBeCloseTo(3.5);
    expect(clock.isPlaying).toBe(true);
    expect(texts(clock.step(9000).events)).toBe('e');
    expect(clock.isPlaying).toBe(false);
    expect(clock.positionAt(20000)).toBe(10);
  });

  it('stands still while paused and starts over when played after the end', () => {
    const clock = new PlayerClock(CAST);
    clock.play(0);
    clock.step(1000);
    clock.pause(1200);
    expect(texts(clock.step(60000).events)).toBe('');
    expect(clock.positionAt(60000)).toBeCloseTo(1.2);
    clock.seek(10, 60000);
    clock.step(60000);
    clock.play(61000);
    const again = clock.step(61000);
    expect(again.reset).toBe(true);
    expect(texts(again.events)).toBe('a');
  });

  it('replays from the start when seeking back and continues when seeking ahead', () => {
    const clock = new PlayerClock(CAST);
    clock.seek(3, 0);
    expect(clock.step(0)).toEqual({ reset: false, events: CAST.events.slice(0, 4) });
    clock.seek(1, 0);
    expect(clock.step(0)).toEqual({ reset: true, events: CAST.events.slice(0, 3) });
    clock.seek(10, 0);
    expect(clock.step(0)).toEqual({ reset: false, events: CAST.events.slice(3) });
  });
});

describe('formats', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600 + 62, '1:01:02'],
  ])('time %s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });

  it.each([
    [512, '512 B'],
    [2048, '2.0 KiB'],
    [5 * 1024 * 1024 + 1, '5.0 MiB'],
  ])('size %s reads %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
