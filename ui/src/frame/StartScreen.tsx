// What the page shows until the back end has answered: the glyph and "正在启动…", or
// the failure text when starting did not work. index.html holds the same start screen, so it
// shows before the script has loaded; keep the two alike.

import { TerminalGlyph } from './TerminalGlyph';

export function StartScreen({ error }: { error: string | null }) {
  return (
    <main className="start">
      <TerminalGlyph size={56} />
      {error === null ? (
        <p className="start-text">正在启动…</p>
      ) : (
        <p className="start-text start-error" role="alert" data-testid="app-error">
          {error}
        </p>
      )}
    </main>
  );
}
