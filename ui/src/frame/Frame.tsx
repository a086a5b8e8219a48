// The bare frame shown once the back end has answered: a title bar with the logo and
// the version, above the empty workspace.

import type { AppInfo } from '../stores/app';
import { TerminalGlyph } from './TerminalGlyph';

export function Frame({ info }: { info: AppInfo }) {
  return (
    <div className="frame">
      <header className="titlebar">
        <span className="logo">
          <TerminalGlyph size={20} />
          <span className="logo-text">Vorpex</span>
        </span>
        <span className="version" data-testid="app-version">
          {info.version}
        </span>
      </header>
      <main className="workspace">
        <TerminalGlyph size={72} />
      </main>
    </div>
  );
}
