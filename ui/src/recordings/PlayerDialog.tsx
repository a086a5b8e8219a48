// Playing a recording in a terminal view: the file is read back whole, the terminal takes
// the recorded size, and the clock hands it the output as the recording's time passes.
// Play and pause, speed, and a position slider that can be dragged either way.

import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { useEffect, useId, useRef, useState } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { Icon } from '../frame/Icon';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import { currentTheme } from '../theme/apply';
import { parseCast, type Cast, type CastEvent } from './asciicast';
import { formatTime, PlayerClock, SPEEDS, type Speed } from './player';
import { readRecording } from './store';
import type { RecordingFile } from './types';

function apply(term: Terminal, events: CastEvent[]): void {
  let text = '';
  for (const event of events) {
    if (event.kind === 'output') {
      text += event.text;
      continue;
    }
    if (text) term.write(text);
    text = '';
    term.resize(event.cols, event.rows);
  }
  if (text) term.write(text);
}

// The terminal and the clock driving it, alive while the player shows `cast`.
function usePlayback(cast: Cast | null, host: React.RefObject<HTMLDivElement | null>) {
  const clock = useRef<PlayerClock | null>(null);
  const [, redraw] = useState(0);
  const [position, setPosition] = useState(0);
  const term = useRef<Terminal | null>(null);

  useEffect(() => {
    if (!cast || !host.current) return;
    const theme = currentTheme();
    const t = new Terminal({
      cols: cast.header.width,
      rows: cast.header.height,
      fontSize: 13,
      lineHeight: 1.2,
      fontFamily: getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim() || 'monospace',
      theme: { ...theme.terminal, background: theme.ui.bgPanel },
      disableStdin: true,
      cursorBlink: false,
      scrollback: 1000,
    });
    t.open(host.current);
    term.current = t;
    const c = new PlayerClock(cast);
    clock.current = c;
    let frame = 0;
    let wasPlaying = true;
    const tick = () => {
      const now = performance.now();
      const step = c.step(now);
      if (step.reset) {
        t.reset();
        t.resize(cast.header.width, cast.header.height);
      }
      apply(t, step.events);
      setPosition(c.positionAt(now));
      // The play button follows the clock when the recording reaches its end.
      if (wasPlaying !== c.isPlaying) redraw((n) => n + 1);
      wasPlaying = c.isPlaying;
      frame = requestAnimationFrame(tick);
    };
    c.play(performance.now());
    frame = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(frame);
      t.dispose();
      term.current = null;
      clock.current = null;
    };
  }, [cast, host]);

  const control = (action: (c: PlayerClock, now: number) => void) => {
    if (!clock.current) return;
    action(clock.current, performance.now());
    redraw((n) => n + 1);
  };
  return { clock: clock.current, position, control };
}

function Controls({ playback, duration }: { playback: ReturnType<typeof usePlayback>; duration: number }) {
  const { clock, position, control } = playback;
  const playing = clock?.isPlaying ?? false;
  return (
    <div className="rec-controls">
      <button
        type="button"
        className="icon-button"
        aria-label={playing ? '暂停' : '播放'}
        data-tip={playing ? '暂停' : '播放'}
        disabled={!clock}
        onClick={() => control((c, now) => (c.isPlaying ? c.pause(now) : c.play(now)))}
      >
        <Icon name={playing ? 'pause' : 'play'} size={16} />
      </button>
      <input
        className="rec-seek"
        type="range"
        aria-label="播放位置"
        min={0}
        max={Math.max(duration, 0.001)}
        step={0.01}
        value={position}
        disabled={!clock}
        onChange={(event) => control((c, now) => c.seek(Number(event.target.value), now))}
      />
      <span className="rec-time" data-testid="player-time">
        {formatTime(position)} / {formatTime(duration)}
      </span>
      <div className="segmented rec-speeds" role="radiogroup" aria-label="播放速度">
        {SPEEDS.map((speed: Speed) => (
          <button
            key={speed}
            type="button"
            role="radio"
            aria-checked={clock?.currentSpeed === speed}
            className={clock?.currentSpeed === speed ? 'on' : ''}
            disabled={!clock}
            onClick={() => control((c, now) => c.setSpeed(speed, now))}
          >
            {speed}×
          </button>
        ))}
      </div>
    </div>
  );
}

export function PlayerDialog({ file, onClose }: { file: RecordingFile; onClose: () => void }) {
  const titleId = useId();
  const host = useRef<HTMLDivElement>(null);
  const [cast, setCast] = useState<Cast | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    readRecording(invoke, file.name)
      .then((text) => {
        if (!live) return;
        const parsed = parseCast(text);
        if (typeof parsed === 'string') setError(parsed);
        else setCast(parsed);
      })
      .catch((e: unknown) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [file.name]);
  const playback = usePlayback(cast, host);
  return (
    <Modal width={960} labelledBy={titleId} className="player-dialog" onBackdrop={onClose} onEscape={onClose}>
      <ModalHeader id={titleId} icon="play" title={`回放：${file.title || file.name}`} onClose={onClose} />
      <div className="modal-body">
        {error ? (
          <p className="banner banner-err">{error}</p>
        ) : (
          <>
            <div className="rec-screen" data-testid="player-screen">
              {!cast && <p className="list-empty">正在读取录制…</p>}
              <div ref={host} className="rec-terminal" />
            </div>
            <Controls playback={playback} duration={cast?.duration ?? file.duration} />
          </>
        )}
      </div>
    </Modal>
  );
}
