// A tab's terminal: the widget in its pane, bound to the tab's session for as long as
// the tab keeps its id, with the search bar above it when asked for.

import { useEffect, useRef, useState } from 'react';
import '@xterm/xterm/css/xterm.css';
import { terminalEvents } from '../frame/terminalEvents';
import { useSettings } from '../settings';
import type { Tab } from '../stores/tabs';
import { SearchBar } from './SearchBar';
import { TerminalSession, showsWindowBackground } from './session';
import './terminal.css';

export function TerminalView({ tab, active }: { tab: Tab; active: boolean }) {
  const host = useRef<HTMLDivElement>(null);
  const [session, setSession] = useState<TerminalSession | null>(null);
  // 0 while the search bar is closed; counts the requests to open it.
  const [searchRequest, setSearchRequest] = useState(0);
  const seeThrough = useSettings(showsWindowBackground);
  const { id, hostId, address, port } = tab;

  useEffect(() => {
    const created = new TerminalSession({ sessionId: id, hostId, address, port }, host.current!, terminalEvents(id, hostId), () =>
      setSearchRequest((n) => n + 1),
    );
    created.start();
    setSession(created);
    return () => created.dispose();
    // The id names the session: the other fields belong to it and never change under it.
  }, [id]);

  useEffect(() => {
    if (!active || !session) return;
    session.fitToPane();
    session.focus();
  }, [active, session]);

  return (
    <div className={seeThrough ? 'term-view see-through' : 'term-view'} data-testid="terminal-view">
      <div className="term-host" ref={host} />
      {searchRequest > 0 && session && <SearchBar session={session} request={searchRequest} onClose={() => setSearchRequest(0)} />}
    </div>
  );
}
