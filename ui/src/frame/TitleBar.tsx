// The title bar: logo and version, the window's drag region, and the minimise,
// maximise/restore and close buttons when our desktop shell has a window.

import { useEffect, useState, type PointerEvent } from 'react';
import { listen } from '../ipc/events';
import { useAppStore } from '../stores/app';
import { Icon } from './Icon';
import { Logo } from './TerminalGlyph';
import { requestClose, windowOp } from './windowActions';


function WindowButtons() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const read = () => void windowOp('window_is_maximized').then((yes) => setMaximized(yes === true));
    read();
    window.addEventListener('resize', read);
    const stop = listen('window://close-requested', requestClose);
    return () => {
      window.removeEventListener('resize', read);
      stop();
    };
  }, []);

  return (
    <div className="window-buttons">
      <button type="button" className="window-button" aria-label="最小化" data-tip="最小化" onClick={() => void windowOp('window_minimize')}>
        <Icon name="minimize" size={14} />
      </button>
      <button
        type="button"
        className="window-button"
        aria-label={maximized ? '向下还原' : '最大化'}
        data-tip={maximized ? '向下还原' : '最大化'}
        onClick={() => void windowOp('window_toggle_maximize')}
      >
        <Icon name={maximized ? 'restore' : 'maximize'} size={13} />
      </button>
      <button type="button" className="window-button close" aria-label="关闭" data-tip="关闭" onClick={requestClose}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

export function TitleBar() {
  const version = useAppStore((s) => s.info?.version);
  const hasWindow = useAppStore((s) => s.capabilities.window);

  const startDrag = (event: PointerEvent<HTMLElement>) => {
    if (!hasWindow || event.button !== 0 || (event.target as Element).closest('button')) return;
    void windowOp('window_start_drag');
  };

  return (
    <header
      className="titlebar"
      onPointerDown={startDrag}
      onDoubleClick={(event) => {
        if (hasWindow && !(event.target as Element).closest('button')) void windowOp('window_toggle_maximize');
      }}
    >
      <Logo size={20} />
      <span className="version" data-testid="app-version">
        {version ? `v${version}` : ''}
      </span>
      <span className="titlebar-fill" />
      {hasWindow && <WindowButtons />}
    </header>
  );
}
