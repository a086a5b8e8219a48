// The footer: the way back to the terminal's folder, the selection or a hint, and counts.

import { useShallow } from 'zustand/react/shallow';
import { FileIcon } from './icons';
import { listFolder, useFiles } from './store';
import { countText } from './texts';

interface Props {
  follow: boolean;
  cwd: string | null;
  shown: number;
}

export function PanelFooter({ follow, cwd, shown }: Props) {
  const { path, handNavigated, selected, entries, filter, sessionId } = useFiles(
    useShallow((s) => ({ path: s.path, handNavigated: s.handNavigated, selected: s.selected, entries: s.entries, filter: s.filter, sessionId: s.sessionId })),
  );
  const offerReturn = follow && cwd !== null && handNavigated && cwd !== path;
  const names = entries.filter((e) => selected.has(e.path));
  let left;
  if (offerReturn) {
    left = (
      <button type="button" className="link-button" onClick={() => sessionId && void listFolder(sessionId, cwd, false)}>
        回到终端当前目录
      </button>
    );
  } else if (selected.size > 0) {
    left = (
      <span className="footer-selection" title={[...selected].join('\n')}>
        {selected.size === 1 ? (names[0]?.name ?? [...selected][0]) : `已选中 ${selected.size} 项`}
      </span>
    );
  } else {
    left = <span className="footer-hint">双击目录进入 · Ctrl/Shift 可多选</span>;
  }
  return (
    <footer className="file-footer">
      <div className="footer-left">{left}</div>
      <div className="footer-right">
        {follow && !offerReturn && cwd !== null && (
          <span className="footer-cwd" title={`终端当前目录：${cwd}`}>
            <FileIcon name="crosshair" size={12} />
            <span className="footer-cwd-text">{cwd}</span>
          </span>
        )}
        <span className="footer-count">{countText(shown, entries.length, filter.trim() !== '')}</span>
      </div>
    </footer>
  );
}
