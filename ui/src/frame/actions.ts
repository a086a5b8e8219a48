// Actions reached from several places of the frame: buttons, menus and shortcuts.

import { activeTab } from '../stores/tabList';
import { toast } from '../stores/toasts';
import { useTabs } from '../stores/tabs';
import { useUi } from '../stores/ui';

export const SEARCH_FIELD_ID = 'host-search';

export function focusSearch(): void {
  const field = document.getElementById(SEARCH_FIELD_ID);
  if (field instanceof HTMLInputElement) {
    field.focus();
    field.select();
  }
}

export function toggleFilePanel(): void {
  const ui = useUi.getState();
  if (!ui.filePanelOpen && !activeTab(useTabs.getState())) {
    toast.info('请先在左侧选择主机并连接，再打开文件面板');
    return;
  }
  ui.setFilePanelOpen(!ui.filePanelOpen);
}

export function closeActiveTab(): void {
  const tabs = useTabs.getState();
  if (tabs.activeId) tabs.closeTab(tabs.activeId);
}
