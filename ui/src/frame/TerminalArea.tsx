// The terminal area: one pane per tab with only the active one visible. A pane shows
// its placeholder until the tab is first shown, then the tab's terminal view; with no
// tabs the area points to the host library.

import { lazy, Suspense } from 'react';
import { useTabs } from '../stores/tabs';
import { SHORTCUTS, keyCaps } from './shortcuts';
import { TerminalGlyph } from './TerminalGlyph';

// The terminal widget and its extensions are fetched after the first screen, when a tab first
// shows its terminal.
const TerminalView = lazy(() => import('../terminal/TerminalView').then((m) => ({ default: m.TerminalView })));

const HINTS = ['mod+n', 'mod+k', 'mod+shift+h'].map((combo) => SHORTCUTS.find((s) => s.combo === combo)!);

function Keys({ combo }: { combo: string }) {
  return (
    <span className="keys">
      {keyCaps(combo).map((cap) => (
        <kbd key={cap}>{cap}</kbd>
      ))}
    </span>
  );
}

function NoTabs() {
  return (
    <div className="terminal-empty">
      <TerminalGlyph size={56} className="empty-glyph" />
      <p className="empty-title">选择左侧主机以打开终端</p>
      <ul className="empty-hints">
        {HINTS.map((hint) => (
          <li key={hint.combo}>
            <span>{hint.description}</span>
            <Keys combo={hint.combo} />
          </li>
        ))}
      </ul>
    </div>
  );
}

export function TerminalArea() {
  const tabs = useTabs((s) => s.tabs);
  const activeId = useTabs((s) => s.activeId);
  return (
    <div className="terminal-area">
      {tabs.length === 0 && <NoTabs />}
      {tabs.map((tab) => (
        <section key={tab.id} className="pane" hidden={tab.id !== activeId} aria-label={tab.alias} data-testid="terminal-pane">
          {/* A tab's view starts when the tab is first shown; only restored tabs wait as paused. */}
          {tab.id === activeId || tab.status !== 'paused' ? (
            <Suspense fallback={null}>
              <TerminalView tab={tab} active={tab.id === activeId} />
            </Suspense>
          ) : (
            <div className="pane-placeholder">
              <TerminalGlyph size={44} className="empty-glyph" />
              <p className="pane-alias">{tab.alias}</p>
              <p className="pane-note">未连接 · 切换到此标签时自动连接</p>
            </div>
          )}
        </section>
      ))}
    </div>
  );
}
