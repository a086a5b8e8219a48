// The host library sidebar: header actions, the recent block, the groups with their
// hosts and the root hosts, with keyboard navigation, rename in place and dragging.

import { useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { Icon } from '../frame/Icon';
import { shownRecent, useHosts } from '../stores/hosts';
import { useActiveTab } from '../stores/tabs';
import { deleteGroup, deleteHost, exportMenu, hostMenu, newGroup, openHost, renameGroup, reorder, startImport } from './actions';
import { dropCommand, type DragItem, type DropTarget } from './dragRules';
import { openHostEditor } from './editorStore';
import { ExportGlyph, FolderPlusGlyph, ImportGlyph } from './icons';
import { ImportPreviewDialog } from './ImportPreviewDialog';
import { rowKeyAction } from './keyboard';
import { DragGhost, DropStrip, GroupHeader, HostRow, RecentBlock } from './LibraryRows';
import { searching } from './texts';
import { buildTree, isEmptyTree, rowKey, visibleRows, type RowRef } from './tree';
import type { HostRecord } from './types';
import { useSidebarDrag } from './useSidebarDrag';
import './hosts.css';

// Keyboard-opened menus have no pointer position; they open under the control.
function menuPoint(event: MouseEvent<HTMLElement>): { x: number; y: number } {
  if (event.clientX !== 0 || event.clientY !== 0) return { x: event.clientX, y: event.clientY };
  const box = event.currentTarget.getBoundingClientRect();
  return { x: box.left, y: box.bottom + 4 };
}

export default function HostLibrary() {
  const hosts = useHosts((s) => s.hosts);
  const groups = useHosts((s) => s.groups);
  const recent = useHosts((s) => s.recent);
  const search = useHosts((s) => s.search);
  const activeHostId = useActiveTab()?.hostId ?? null;
  const isSearching = searching(search);

  const tree = useMemo(() => buildTree(hosts, groups), [hosts, groups]);
  const hostById = useMemo(() => new Map(hosts.map((host) => [host.id, host])), [hosts]);
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(() => new Set());
  const [renamingId, setRenamingId] = useState<number | null>(null);
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const rows = useMemo(() => visibleRows(tree, collapsed), [tree, collapsed]);
  const rowElements = useRef(new Map<string, HTMLDivElement>());
  const body = useRef<HTMLDivElement>(null);

  const drop = (item: DragItem, target: DropTarget) => {
    const command = dropCommand(item, target, tree);
    if (command) void reorder(command);
  };
  const { view, handlers, clickAllowed } = useSidebarDrag(body, drop);
  const target = view?.target ?? null;
  const hostDragged = view?.item.kind === 'host';

  // One row at a time takes part in Tab order; the arrow keys move among the rest.
  const keys = rows.map(rowKey);
  const tabKey = focusKey !== null && keys.includes(focusKey) ? focusKey : (keys[0] ?? null);
  const refFor = (key: string) => (element: HTMLDivElement | null) => {
    if (element) rowElements.current.set(key, element);
    else rowElements.current.delete(key);
  };
  const focusRow = (key: string | undefined) => {
    if (key !== undefined) rowElements.current.get(key)?.focus();
  };

  const toggle = (id: number) =>
    setCollapsed((previous) => {
      const next = new Set(previous);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const onRowKey = (row: RowRef) => (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    const action = rowKeyAction(event, keys.indexOf(rowKey(row)), keys.length);
    const host = row.kind === 'host' ? hostById.get(row.id) : undefined;
    if (!action || (action.kind === 'menu' && !host)) return;
    event.preventDefault();
    if (action.kind === 'focus') focusRow(keys[action.index]);
    else if (action.kind === 'menu') {
      const box = event.currentTarget.getBoundingClientRect();
      hostMenu(host!, box.left + 16, box.bottom);
    } else if (host) openHost(host);
    else toggle(row.id);
  };

  const hostRow = (host: HostRecord, grouped: boolean) => {
    const key = `host:${host.id}`;
    return (
      <HostRow
        key={key}
        host={host}
        grouped={grouped}
        active={host.id === activeHostId}
        searching={isSearching}
        tabIndex={key === tabKey ? 0 : -1}
        dragged={view?.item.kind === 'host' && view.item.id === host.id}
        target={target}
        rowRef={refFor(key)}
        drag={isSearching ? noDrag : handlers({ kind: 'host', id: host.id }, host.alias)}
        onOpen={() => {
          if (clickAllowed()) openHost(host);
        }}
        onMenu={(x, y) => hostMenu(host, x, y)}
        onKeyDown={onRowKey({ kind: 'host', id: host.id })}
        onFocus={() => setFocusKey(key)}
        onEdit={() => openHostEditor(host.id)}
        onDelete={() => void deleteHost(host)}
      />
    );
  };

  return (
    <div className="host-library">
      <header className="hl-header">
        <h2 className="hl-title">主机库</h2>
        <div className="hl-tools">
          <HeaderButton label="导入主机（~/.ssh/config 或 JSON）" onClick={() => void startImport()}>
            <ImportGlyph />
          </HeaderButton>
          <HeaderButton label="导出主机库（不含密码）" onClick={(event) => {
            const at = menuPoint(event);
            exportMenu(at.x, at.y);
          }}>
            <ExportGlyph />
          </HeaderButton>
          <HeaderButton label="新建分组" onClick={() => void newGroup()}>
            <FolderPlusGlyph />
          </HeaderButton>
          <HeaderButton label="新建主机" accent onClick={() => openHostEditor(null)}>
            <Icon name="plus" size={15} />
          </HeaderButton>
        </div>
      </header>
      <div className="hl-body" ref={body}>
        <RecentBlock hosts={shownRecent({ recent, search })} activeHostId={activeHostId} onOpen={openHost} />
        {isEmptyTree(tree) ? (
          <div className="hl-empty">
            <span className="hl-empty-mark">
              <Icon name="server" size={22} />
            </span>
            <p className="hl-empty-title">还没有主机</p>
            <p className="hl-empty-hint">点击上方「+」添加第一台服务器</p>
          </div>
        ) : (
          <div className="hl-tree" role="tree" aria-label="主机库">
            {tree.sections.map(({ group, hosts: members }) => {
              const key = `group:${group.id}`;
              const isCollapsed = collapsed.has(group.id);
              // A group dropped after this one lands below its hosts; the mark goes there.
              const afterSection = view?.item.kind === 'group' && target?.key === key && target.position === 'after';
              return (
                <div key={key} className={afterSection ? 'hl-section drop-after' : 'hl-section'} role="group">
                  <GroupHeader
                    group={group}
                    count={members.length}
                    collapsed={isCollapsed}
                    renaming={renamingId === group.id}
                    tabIndex={key === tabKey ? 0 : -1}
                    dragged={view?.item.kind === 'group' && view.item.id === group.id}
                    target={afterSection ? null : target}
                    rowRef={refFor(key)}
                    drag={renamingId === group.id ? noDrag : handlers({ kind: 'group', id: group.id }, group.name)}
                    onToggle={() => {
                      if (clickAllowed() && renamingId !== group.id) toggle(group.id);
                    }}
                    onKeyDown={onRowKey({ kind: 'group', id: group.id })}
                    onFocus={() => setFocusKey(key)}
                    onNewHost={() => openHostEditor(null, group.id)}
                    onStartRename={() => setRenamingId(group.id)}
                    onRename={(draft, byKey) => {
                      setRenamingId(null);
                      if (byKey) focusRow(key);
                      if (draft !== null) void renameGroup(group, draft);
                    }}
                    onDelete={() => void deleteGroup(group, members.length)}
                  />
                  {!isCollapsed && members.map((host) => hostRow(host, true))}
                  {hostDragged && !isCollapsed && <DropStrip dropKey={`tail:${group.id}`} target={target} />}
                </div>
              );
            })}
            {tree.ungrouped.length > 0 && tree.sections.length > 0 && <div className="hl-root-gap" />}
            {tree.ungrouped.map((host) => hostRow(host, false))}
            {hostDragged && <DropStrip dropKey="root" text="移到根层（不分组）" target={target} />}
          </div>
        )}
      </div>
      {view && <DragGhost view={view} />}
      <ImportPreviewDialog />
    </div>
  );
}

const noDrag = { onPointerDown: () => {} };

function HeaderButton({ label, accent, onClick, children }: { label: string; accent?: boolean; onClick: (event: MouseEvent<HTMLButtonElement>) => void; children: ReactNode }) {
  return (
    <button type="button" className={accent ? 'hl-tool accent' : 'hl-tool'} aria-label={label} data-tip={label} onClick={onClick}>
      {children}
    </button>
  );
}
