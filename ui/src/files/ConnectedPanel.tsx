// The panel of a connected session: header with "跟随", breadcrumb, toolbar, filter and
// sort, the listing, the transfers and the footer, with the drop overlay above them.

import { useMemo, useRef } from 'react';
import { Icon } from '../frame/Icon';
import { toggleFilePanel } from '../frame/actions';
import { useSettings } from '../settings';
import { setFollow } from './actions';
import { Breadcrumb } from './Breadcrumb';
import { useActiveCwd } from './effects';
import { FileList } from './FileList';
import { FileIcon } from './icons';
import { PanelFooter } from './PanelFooter';
import { filterEntries, sortEntries } from './sorting';
import { relist, useFiles } from './store';
import { FilterBar, Toolbar } from './Toolbar';
import { TransferList } from './TransferList';
import { useWindowDrop } from './useWindowDrop';
import './files.css';

function Header({ follow }: { follow: boolean }) {
  return (
    <header className="panel-header">
      <span className="panel-title">远端文件</span>
      <div className="panel-actions">
        <button
          type="button"
          className={follow ? 'follow-switch on' : 'follow-switch'}
          role="switch"
          aria-checked={follow}
          data-tip={follow ? '已跟随终端当前目录（点击关闭）' : '跟随终端当前目录（点击开启）'}
          onClick={() => setFollow(!follow)}
        >
          <FileIcon name="crosshair" size={12} />
          跟随
        </button>
        <button type="button" className="icon-button small" aria-label="刷新" data-tip="刷新" onClick={() => void relist()}>
          <Icon name="refresh" size={14} />
        </button>
        <button type="button" className="icon-button small" aria-label="关闭面板" data-tip="关闭面板 (Ctrl+Shift+F)" onClick={toggleFilePanel}>
          <Icon name="close" size={14} />
        </button>
      </div>
    </header>
  );
}

export function ConnectedPanel() {
  const panel = useRef<HTMLDivElement>(null);
  const follow = useSettings((s) => s.followCwd);
  const cwd = useActiveCwd();
  const entries = useFiles((s) => s.entries);
  const sortKey = useFiles((s) => s.sortKey);
  const sortDir = useFiles((s) => s.sortDir);
  const filter = useFiles((s) => s.filter);
  const sorted = useMemo(() => sortEntries(entries, sortKey, sortDir), [entries, sortKey, sortDir]);
  const rows = useMemo(() => filterEntries(sorted, filter), [sorted, filter]);
  const dropping = useWindowDrop(panel, true);

  return (
    <div className="file-connected" ref={panel}>
      <Header follow={follow} />
      <Breadcrumb />
      <Toolbar />
      <FilterBar />
      <FileList rows={rows} />
      <TransferList />
      <PanelFooter follow={follow} cwd={cwd} shown={rows.length} />
      {dropping && <div className="drop-overlay">松开以上传到当前目录</div>}
    </div>
  );
}
