// The application frame: title bar, top bar, the body (host library, resizers,
// workspace with tabs and terminals, file panel) and the status bar, with the page's
// toasts, tooltips, context menu and dialogs.

import { lazy, Suspense, useState } from 'react';
import { EditorHost } from '../editor/EditorHost';
import { useTransferPoll } from '../files/effects';
import { LocalChooser } from '../files/LocalChooser';
import { useHostEditor } from '../hosts/editorStore';
import HostLibrary from '../hosts/HostLibrary';
import { settings, useSettings } from '../settings';
import { entryOf } from '../settings/catalogue';
import { useUi } from '../stores/ui';
import { BackgroundLayer } from './BackgroundLayer';
import { ContextMenu } from './ContextMenu';
import { FilePanel, FileStrip } from './FilePanel';
import { FrameDialogs } from './FrameDialogs';
import { Resizer } from './Resizer';
import { StatusBar } from './StatusBar';
import { TabBar } from './TabBar';
import { TerminalArea } from './TerminalArea';
import { TitleBar } from './TitleBar';
import { Toasts } from './Toasts';
import { Tooltips } from './Tooltips';
import { TopBar } from './TopBar';
import { useRefreshOnConnect, useShortcuts } from './useFrameEffects';

const SIDEBAR = entryOf('sidebarWidth');
const FILE_PANEL = entryOf('sftpWidth');

function range(rule: ReturnType<typeof entryOf>['rule']): { min: number; max: number } {
  return rule.kind === 'number' ? { min: rule.min, max: rule.max } : { min: 0, max: 0 };
}

// The host editor is fetched the first time it opens, after the first screen.
const HostEditorDialog = lazy(() => import('../hosts/HostEditorDialog').then((m) => ({ default: m.HostEditorDialog })));

function HostEditorSlot() {
  const open = useHostEditor((s) => s.target !== null);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <HostEditorDialog />
    </Suspense>
  );
}

export function Frame() {
  const storedSidebar = useSettings((s) => s.sidebarWidth);
  const storedFilePanel = useSettings((s) => s.sftpWidth);
  const filePanelOpen = useUi((s) => s.filePanelOpen);
  // While a resizer is dragged the width lives here; it is stored when the drag ends.
  const [liveSidebar, setLiveSidebar] = useState<number | null>(null);
  const [liveFilePanel, setLiveFilePanel] = useState<number | null>(null);
  useShortcuts();
  useRefreshOnConnect();
  useTransferPoll();

  const sidebar = liveSidebar ?? storedSidebar;
  const filePanel = liveFilePanel ?? storedFilePanel;
  const columns = `${sidebar}px 5px minmax(0, 1fr) ${filePanelOpen ? `5px ${filePanel}px` : '36px'}`;

  return (
    <div className="frame">
      <BackgroundLayer />
      <TitleBar />
      <TopBar />
      <div className="body" style={{ gridTemplateColumns: columns }}>
        <aside className="sidebar" aria-label="主机库">
          <HostLibrary />
        </aside>
        <Resizer
          width={sidebar}
          {...range(SIDEBAR.rule)}
          fallback={SIDEBAR.default}
          title="拖动调整主机库宽度 · 双击恢复默认"
          onLive={setLiveSidebar}
          onCommit={(width) => settings.set('sidebarWidth', width)}
        />
        <main className="workspace">
          <TabBar />
          <TerminalArea />
        </main>
        {filePanelOpen ? (
          <>
            <Resizer
              width={filePanel}
              {...range(FILE_PANEL.rule)}
              fallback={FILE_PANEL.default}
              inverted
              title="拖动调整文件面板宽度 · 双击恢复默认"
              onLive={setLiveFilePanel}
              onCommit={(width) => settings.set('sftpWidth', width)}
            />
            <FilePanel />
          </>
        ) : (
          <FileStrip />
        )}
      </div>
      <StatusBar />
      <Toasts />
      <HostEditorSlot />
      <EditorHost />
      <FrameDialogs />
      <LocalChooser />
      <ContextMenu />
      <Tooltips />
    </div>
  );
}
