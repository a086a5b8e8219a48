// The file panel's place in the frame: the collapsed 36 px strip with the running
// transfers, or the expanded panel: the message for a tab that is not connected, else the
// connected view of the files module.

import { lazy, Suspense } from 'react';
import { usePanelListing } from '../files/effects';
import { useFiles } from '../files/store';
import { useActiveTab } from '../stores/tabs';
import type { TabStatus } from '../stores/tabList';
import { Icon } from './Icon';
import { toggleFilePanel } from './actions';

// The connected view is fetched the first time the panel shows a connected tab.
const ConnectedPanel = lazy(() => import('../files/ConnectedPanel').then((m) => ({ default: m.ConnectedPanel })));

export function FileStrip() {
  const running = useFiles((s) => s.transfers.filter((t) => t.state === 'running').length);
  const tip = running > 0 ? `展开文件面板 (Ctrl+Shift+F) · ${running} 个传输进行中` : '展开文件面板 (Ctrl+Shift+F)';
  return (
    <div className="file-strip">
      <button type="button" className="icon-button" aria-label="展开文件面板" data-tip={tip} onClick={toggleFilePanel}>
        <Icon name="folder" size={17} />
        {running > 0 && <span className="strip-badge">{running}</span>}
      </button>
    </div>
  );
}

function message(status: TabStatus | null): [string, string] {
  switch (status) {
    case null:
      return ['未选择远程连接', '请先在左侧选择主机并建立连接'];
    case 'connecting':
    case 'reconnecting':
      return ['正在连接…', '连接成功后即可浏览远端文件'];
    case 'failed':
      return ['连接失败', '重新连接成功后才能操作远端文件'];
    default:
      return ['连接已断开', '重新连接成功后才能操作远端文件'];
  }
}

export function FilePanel() {
  const tab = useActiveTab();
  usePanelListing();
  if (tab?.status === 'connected') {
    return (
      <aside className="file-panel" aria-label="远端文件">
        <Suspense fallback={null}>
          <ConnectedPanel />
        </Suspense>
      </aside>
    );
  }
  const [title, detail] = message(tab?.status ?? null);
  return (
    <aside className="file-panel" aria-label="远端文件">
      <header className="panel-header">
        <span className="panel-title">远端文件</span>
        <button type="button" className="icon-button small" aria-label="关闭面板" data-tip="关闭面板 (Ctrl+Shift+F)" onClick={toggleFilePanel}>
          <Icon name="close" size={14} />
        </button>
      </header>
      <div className="panel-empty">
        <Icon name="folder" size={28} className="panel-empty-icon" />
        <p className="empty-title">{title}</p>
        <p className="empty-detail">{detail}</p>
      </div>
    </aside>
  );
}
