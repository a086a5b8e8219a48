// One terminal view's widget bound to one back-end session: creating the widget with its
// extensions, connecting, carrying output in and keystrokes and sizes out, the keys,
// right-click paste and Ctrl+wheel zoom it handles itself, and taking it all down again.

import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon, type ISearchOptions } from '@xterm/addon-search';
import type { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import type { TerminalEvents } from '../frame/terminalEvents';
import { createChannel, type Channel } from '../ipc/channel';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import { settings, type Settings } from '../settings';
import { THEME_CHANGE_EVENT, currentTheme } from '../theme/apply';
import { usesBundledFont } from '../theme/fonts';
import { registerTerminal } from './writers';
import { readClipboardText, writeClipboardText } from './clipboard';
import { CommandTracker } from './commandTracker';
import { terminalKeyAction } from './keys';
import { hardwareGraphics } from '../core/graphics';
import { OutputStream } from './stream';
import type { ConnectResult } from './types';
import { RendererSlots, terminalColors, terminalFontFamily, zoomedFontSize, type SearchResults } from './view';

const rendererSlots = new RendererSlots();

const DECORATIONS: NonNullable<ISearchOptions['decorations']> = {
  matchBackground: '#4A4A2A',
  matchBorder: '#7C8CFF',
  matchOverviewRuler: '#7C8CFF',
  activeMatchBackground: '#7C8CFF',
  activeMatchBorder: '#C3CBFF',
  activeMatchColorOverviewRuler: '#F0B429',
};

export interface SessionTarget {
  sessionId: string;
  hostId: number;
  address: string;
  port: number;
}

function uiFontList(): string {
  return getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
}

// A window background (a picture, or the theme's artwork) shows through the terminal.
export function showsWindowBackground(s: Settings): boolean {
  return s['terminal.backgroundImage'].trim() !== '' || (s['appearance.artworkEnabled'] && currentTheme().artwork);
}

function themeOf(s: Settings) {
  const theme = currentTheme();
  return terminalColors(theme.terminal, theme.ui.bgPanel, showsWindowBackground(s));
}

// The options that follow the settings, applied at creation and on every change.
function liveOptions(s: Settings): ITerminalOptions {
  return {
    fontFamily: terminalFontFamily(s['terminal.fontFamily'], s['terminal.fontFollowsUi'], uiFontList()),
    fontSize: s['terminal.fontSize'],
    cursorBlink: s['terminal.cursorBlink'],
    cursorStyle: s['terminal.cursorStyle'] as NonNullable<ITerminalOptions['cursorStyle']>,
    scrollback: s['terminal.scrollback'],
    theme: themeOf(s),
  };
}

const utf8 = new TextEncoder();

export class TerminalSession {
  readonly term: Terminal;
  private readonly fit = new FitAddon();
  private readonly search = new SearchAddon();
  private accelerated: WebglAddon | null = null;
  private readonly tracker = new CommandTracker();
  private readonly stream: OutputStream;
  private channel: Channel | null = null;
  private readonly cleanups: (() => void)[] = [];
  private cwd: string | null = null;
  private inputEnabled = true;
  private lastSize = { width: 0, height: 0 };
  private disposed = false;
  private searchListener: ((results: SearchResults) => void) | null = null;

  constructor(
    private readonly target: SessionTarget,
    private readonly element: HTMLElement,
    private readonly events: TerminalEvents,
    private readonly openSearch: () => void,
  ) {
    this.term = new Terminal({
      ...liveOptions(settings.get()),
      lineHeight: 1.4,
      allowTransparency: true,
      allowProposedApi: true,
    });
    this.term.loadAddon(this.fit);
    this.term.loadAddon(this.search);
    this.search.onDidChangeResults((r) => this.searchListener?.({ index: r.resultIndex, count: r.resultCount }));
    this.stream = new OutputStream({
      write: (data, processed) => {
        try {
          this.term.write(data, processed);
        } catch {
          // The widget refuses data past its own backlog limit, which only output that a
          // hidden page acknowledged on receipt can reach: that part is lost, not the page.
        }
      },
      status: (status, message) => this.events.status(status, message),
      notice: (notice) => {
        this.events.notice(notice);
        // The new shell's terminal starts at the default size.
        if (notice.state === 'reconnected') this.sendSize();
      },
      cwdChanged: (path) => {
        this.cwd = path;
        this.events.cwdChanged(path);
      },
      setInput: (enabled) => this.setInput(enabled),
      ack: (bytes) => this.channel?.ack(bytes),
      hidden: () => document.hidden,
    });
  }

  start(): void {
    this.term.open(this.element);
    void this.loadAccelerated();
    this.fitToPane();
    this.term.attachCustomKeyEventHandler((event) => this.onKey(event));
    this.term.onData((text) => this.onInput(text));
    this.term.onBinary((text) => this.onInput(text, Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
    this.term.onResize(() => this.sendSize());
    this.listen(window, THEME_CHANGE_EVENT, () => this.applySettings());
    this.listen(window, 'resize', () => this.fitToPane());
    this.listen(document.fonts, 'loadingdone', () => this.fontArrived());
    this.listen(document, 'visibilitychange', () => {
      if (document.hidden) this.stream.pageHidden();
    });
    this.listen(this.element, 'wheel', (event) => this.onWheel(event as WheelEvent), { capture: true, passive: false });
    this.listen(this.element, 'contextmenu', () => void this.pasteFromClipboard());
    this.cleanups.push(settings.store.subscribe(() => this.applySettings()));
    const observer = new ResizeObserver(() => this.paneResized());
    observer.observe(this.element);
    this.cleanups.push(() => observer.disconnect());
    void this.connect();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stream.stop();
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    void invoke('disconnect_host', { sessionId: this.target.sessionId }).catch(() => {});
    this.channel?.close();
    this.freeAccelerated();
    this.term.dispose();
  }

  focus(): void {
    if (!this.disposed) this.term.focus();
  }

  // Pane sizes are only known while the pane is shown.
  fitToPane(): void {
    if (this.disposed || this.element.clientWidth === 0 || this.element.clientHeight === 0) return;
    this.fit.fit();
  }

  onSearchResults(listener: ((results: SearchResults) => void) | null): void {
    this.searchListener = listener;
  }

  find(query: string, caseSensitive: boolean, direction: 'next' | 'previous'): void {
    const options: ISearchOptions = { caseSensitive, decorations: DECORATIONS };
    if (direction === 'previous') this.search.findPrevious(query, options);
    else this.search.findNext(query, options);
  }

  // A changed query or case rule. The extension only recounts its matches for a new
  // term, so the old ones are dropped first: a flipped case rule keeps the term.
  findAfresh(query: string, caseSensitive: boolean): void {
    this.search.clearDecorations();
    this.search.findNext(query, { caseSensitive, decorations: DECORATIONS, incremental: true });
  }

  clearSearch(): void {
    this.search.clearDecorations();
    this.term.clearSelection();
  }

  private listen(target: EventTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions): void {
    target.addEventListener(type, handler, options);
    this.cleanups.push(() => target.removeEventListener(type, handler, options));
  }

  // Only where WebGL runs on a real GPU: on a software rasteriser the DOM renderer is faster.
  // The extension is fetched then, so pages that never use it never load it.
  private async loadAccelerated(): Promise<void> {
    if (!hardwareGraphics() || !rendererSlots.take()) return;
    const addon = await this.createAccelerated();
    if (addon) this.accelerated = addon;
    else rendererSlots.free();
  }

  // Null when the view went down meanwhile or no drawing context is to be had: the widget's
  // own renderer draws instead.
  private async createAccelerated(): Promise<WebglAddon | null> {
    try {
      const { WebglAddon } = await import('@xterm/addon-webgl');
      if (this.disposed) return null;
      const addon = new WebglAddon();
      addon.onContextLoss(() => this.freeAccelerated());
      this.term.loadAddon(addon);
      return addon;
    } catch {
      return null;
    }
  }

  private freeAccelerated(): void {
    if (!this.accelerated) return;
    const addon = this.accelerated;
    this.accelerated = null;
    addon.dispose();
    rendererSlots.free();
  }

  private paneResized(): void {
    const width = this.element.clientWidth;
    const height = this.element.clientHeight;
    if (width === 0 || height === 0) return;
    if (width === this.lastSize.width && height === this.lastSize.height) return;
    this.lastSize = { width, height };
    this.fitToPane();
  }

  private applySettings(): void {
    if (this.disposed) return;
    const next = liveOptions(settings.get());
    const current = this.term.options as Record<string, unknown>;
    // Assigning an option redraws the widget, so only what changed is assigned.
    for (const [key, value] of Object.entries(next)) {
      const same = key === 'theme' ? JSON.stringify(current[key]) === JSON.stringify(value) : current[key] === value;
      if (!same) current[key] = value;
    }
    this.fitToPane();
  }

  // The widget measures its cells and caches drawn glyphs when its font changes, not when
  // a face of it arrives later. The bundled fonts load slice by slice with `swap`, so each
  // arrival measures again and redraws what a fallback font drew meanwhile.
  private fontArrived(): void {
    const family = this.term.options.fontFamily ?? '';
    if (this.disposed || !usesBundledFont(family)) return;
    this.term.options.fontFamily = 'monospace';
    this.term.options.fontFamily = family;
    this.fitToPane();
  }

  private setInput(enabled: boolean): void {
    this.inputEnabled = enabled;
    this.term.options.disableStdin = !enabled;
  }

  private onKey(event: KeyboardEvent): boolean {
    const action = terminalKeyAction(event, this.term.hasSelection());
    switch (action) {
      case 'widget':
        return true;
      case 'paste':
        // The browser's paste event follows, and the widget takes it in as typed input.
        return false;
      case 'search':
        this.openSearch();
        break;
      case 'copy':
        void writeClipboardText(this.term.getSelection());
        break;
      case 'swallow':
        break;
    }
    event.preventDefault();
    event.stopPropagation();
    return false;
  }

  private onWheel(event: WheelEvent): void {
    if (!event.ctrlKey) return;
    event.preventDefault();
    event.stopPropagation();
    const size = zoomedFontSize(this.term.options.fontSize ?? 13, event.deltaY);
    if (size === null) return;
    this.term.options.fontSize = size;
    this.fitToPane();
    settings.set('terminal.fontSize', size);
  }

  private async pasteFromClipboard(): Promise<void> {
    if (settings.get()['terminal.rightClick'] !== 'paste' || !this.inputEnabled) return;
    const text = await readClipboardText();
    if (text !== '' && !this.disposed && this.inputEnabled) this.term.paste(text);
  }

  private onInput(text: string, bytes: Uint8Array = utf8.encode(text)): void {
    const command = this.tracker.feed(text);
    if (command !== null) this.events.commandCompleted(command, this.cwd);
    this.write(bytes).catch((error) => {
      if (!this.disposed) this.term.write(`\r\n[发送失败: ${errorText(error)}]`);
    });
  }

  private async write(bytes: Uint8Array): Promise<void> {
    await invoke('terminal_write', { sessionId: this.target.sessionId, data: Array.from(bytes) });
  }

  private sendSize(): void {
    const { cols, rows } = this.term;
    void invoke('terminal_resize', { sessionId: this.target.sessionId, cols, rows }).catch(() => {});
  }

  private async connect(): Promise<void> {
    const { sessionId, hostId, address, port } = this.target;
    this.events.status('connecting');
    let result: ConnectResult;
    try {
      const channel = await createChannel();
      if (this.disposed) {
        channel.close();
        return;
      }
      this.channel = channel;
      channel.onClose = () => this.stream.lost();
      channel.onMessage = (frame) => this.stream.receive(frame);
      result = await invoke('connect_host', { hostId, sessionId, channel: channel.id });
    } catch (error) {
      if (this.disposed) return;
      const text = errorText(error);
      this.events.status('failed', text);
      this.term.write(`\r\n[连接失败: ${text}]`);
      return;
    }
    if (this.disposed) {
      // Closed while connecting: the session registered after the view's disconnect.
      if (result.status === 'connected') void invoke('disconnect_host', { sessionId }).catch(() => {});
      return;
    }
    if (result.status === 'needsHostKeyTrust') {
      this.events.status('failed', '等待确认主机密钥');
      this.events.needsTrust({ fingerprint: result.fingerprint, algo: result.algo, address, port });
      return;
    }
    if (result.status === 'hostKeyChanged') {
      this.events.status('failed', '主机密钥已变更，等待确认更新');
      this.events.needsTrust({ fingerprint: result.fingerprint, algo: result.algo, address, port, storedFingerprint: result.storedFingerprint });
      return;
    }
    this.events.status('connected');
    this.cleanups.push(registerTerminal(sessionId, (text) => this.write(utf8.encode(text))));
    // The shell's terminal was opened at a default size; the pane's size follows now.
    this.sendSize();
    if (settings.get().followCwd) {
      invoke('session_enable_cwd_tracking', { sessionId }).catch((error) => {
        if (!this.disposed) this.events.warning(errorText(error));
      });
    }
  }
}
