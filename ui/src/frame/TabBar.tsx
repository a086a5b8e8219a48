// The tab bar: one tab per terminal session slot with its status dot, alias and close
// button, a context menu per tab, and "+" to create a host.

import { openHostEditor } from '../hosts/editorStore';
import { statusView, type Tab } from '../stores/tabList';
import { useTabs } from '../stores/tabs';
import { Icon } from './Icon';
import { openContextMenu } from './contextMenu';

function TabItem({ tab, active }: { tab: Tab; active: boolean }) {
  const { activateTab, closeTab, reconnectTab, duplicateTab } = useTabs.getState();
  const { dot } = statusView(tab.status);
  return (
    <div
      role="tab"
      tabIndex={active ? 0 : -1}
      aria-selected={active}
      className={active ? 'tab active' : 'tab'}
      title={`${tab.alias} — ${tab.address}:${tab.port}`}
      data-testid="tab"
      onClick={() => activateTab(tab.id)}
      onKeyDown={(event) => {
        if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          activateTab(tab.id);
        }
      }}
      onAuxClick={(event) => {
        if (event.button === 1) closeTab(tab.id);
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        openContextMenu(event.clientX, event.clientY, [
          { label: '重新连接', icon: 'reload', onSelect: () => reconnectTab(tab.id) },
          { label: '复制会话', icon: 'duplicate', onSelect: () => duplicateTab(tab.id) },
          { label: '关闭会话', icon: 'close', danger: true, onSelect: () => closeTab(tab.id) },
        ]);
      }}
    >
      <span className={`dot ${dot}`} />
      <span className="tab-alias">{tab.alias}</span>
      <button
        type="button"
        className="tab-close"
        aria-label="关闭会话"
        tabIndex={-1}
        onClick={(event) => {
          event.stopPropagation();
          closeTab(tab.id);
        }}
      >
        <Icon name="close" size={9} />
      </button>
    </div>
  );
}

export function TabBar() {
  const tabs = useTabs((s) => s.tabs);
  const activeId = useTabs((s) => s.activeId);
  return (
    <div className="tabbar">
      <div className="tabs" role="tablist" aria-label="会话">
        {tabs.map((tab) => (
          <TabItem key={tab.id} tab={tab} active={tab.id === activeId} />
        ))}
      </div>
      <button type="button" className="tab-new" title="新建会话" aria-label="新建会话" onClick={() => openHostEditor(null)}>
        <Icon name="plus" size={15} />
      </button>
    </div>
  );
}
