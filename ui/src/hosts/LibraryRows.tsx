// The pieces of the sidebar list: the recent block, group headers with rename in place,
// host rows, the drop strips shown while a host is dragged, and the drag ghost.

import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent, type Ref } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../frame/Icon';
import { GHOST_OFFSET, type DropTarget } from './dragRules';
import { ChevronGlyph, ClockGlyph } from './icons';
import { GROUP_TITLE, endpoint, groupAria, groupTone, hostAria, hostTitle } from './texts';
import type { GroupRecord, HostRecord } from './types';
import type { DragView } from './useSidebarDrag';

export interface DragHandlers {
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
}

function dropClass(key: string, target: DropTarget | null): string {
  return target?.key === key ? ` drop-${target.position}` : '';
}

export function RecentBlock({ hosts, activeHostId, onOpen }: { hosts: HostRecord[]; activeHostId: number | null; onOpen: (host: HostRecord) => void }) {
  if (hosts.length === 0) return null;
  return (
    <section className="hl-recent" aria-label="最近连接">
      <h3 className="hl-section-label">
        <ClockGlyph />
        最近连接
      </h3>
      {hosts.map((host) => (
        <button
          key={host.id}
          type="button"
          className={host.id === activeHostId ? 'hl-recent-item active' : 'hl-recent-item'}
          title={endpoint(host)}
          onClick={() => onOpen(host)}
        >
          <span className="hl-recent-alias">{host.alias}</span>
          <span className="hl-recent-address">{host.address}</span>
        </button>
      ))}
    </section>
  );
}

interface GroupHeaderProps {
  group: GroupRecord;
  count: number;
  collapsed: boolean;
  renaming: boolean;
  tabIndex: number;
  dragged: boolean;
  target: DropTarget | null;
  rowRef: Ref<HTMLDivElement>;
  drag: DragHandlers;
  onToggle: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
  onFocus: () => void;
  onNewHost: () => void;
  onStartRename: () => void;
  // A null draft gives up; byKey says Enter or Escape ended it, not a click elsewhere.
  onRename: (draft: string | null, byKey: boolean) => void;
  onDelete: () => void;
}

export function GroupHeader(props: GroupHeaderProps) {
  const { group, count, collapsed, renaming, target } = props;
  const key = `group:${group.id}`;
  return (
    <div
      ref={props.rowRef}
      className={`hl-row hl-group${collapsed ? ' collapsed' : ''}${props.dragged ? ' dragged' : ''}${dropClass(key, target)}`}
      role="treeitem"
      aria-expanded={!collapsed}
      aria-label={groupAria(group, count)}
      title={GROUP_TITLE}
      tabIndex={props.tabIndex}
      data-drop-key={key}
      data-row-key={key}
      onClick={props.onToggle}
      onKeyDown={props.onKeyDown}
      onFocus={props.onFocus}
      {...props.drag}
    >
      <span className="hl-chevron">
        <ChevronGlyph />
      </span>
      <span className={`hl-group-mark tone-${groupTone(group.id)}`} />
      {renaming ? (
        <RenameField initial={group.name} onDone={props.onRename} />
      ) : (
        <span className="hl-group-name">{group.name}</span>
      )}
      {!renaming && <span className="hl-count">{count}</span>}
      {!renaming && (
        <span className="hl-actions">
          <RowButton tabIndex={props.tabIndex} label={`在「${group.name}」下新建主机`} icon="plus" onClick={props.onNewHost} />
          <RowButton tabIndex={props.tabIndex} label="重命名分组" icon="edit" onClick={props.onStartRename} />
          <RowButton tabIndex={props.tabIndex} label="删除分组" icon="trash" danger onClick={props.onDelete} />
        </span>
      )}
    </div>
  );
}

// Enter or leaving the field commits; Escape gives up. Exactly one answer is given.
function RenameField({ initial, onDone }: { initial: string; onDone: (draft: string | null, byKey: boolean) => void }) {
  const [draft, setDraft] = useState(initial);
  const answered = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const answer = (value: string | null, byKey: boolean) => {
    if (answered.current) return;
    answered.current = true;
    onDone(value, byKey);
  };
  return (
    <input
      ref={input}
      className="hl-rename"
      value={draft}
      aria-label="分组名称"
      spellCheck={false}
      onChange={(event) => setDraft(event.target.value)}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Enter') answer(draft, true);
        else if (event.key === 'Escape') answer(null, true);
      }}
      onBlur={() => answer(draft, false)}
    />
  );
}

interface HostRowProps {
  host: HostRecord;
  grouped: boolean;
  active: boolean;
  searching: boolean;
  tabIndex: number;
  dragged: boolean;
  target: DropTarget | null;
  rowRef: Ref<HTMLDivElement>;
  drag: DragHandlers;
  onOpen: () => void;
  onMenu: (x: number, y: number) => void;
  onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => void;
  onFocus: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export function HostRow(props: HostRowProps) {
  const { host, target } = props;
  const key = `host:${host.id}`;
  const color = host.tags[0]?.color;
  return (
    <div
      ref={props.rowRef}
      className={`hl-row hl-host${props.grouped ? ' grouped' : ''}${props.active ? ' active' : ''}${props.dragged ? ' dragged' : ''}${dropClass(key, target)}`}
      role="treeitem"
      aria-label={hostAria(host)}
      aria-selected={props.active}
      title={hostTitle(host, props.searching)}
      tabIndex={props.tabIndex}
      data-drop-key={key}
      data-row-key={key}
      onDoubleClick={props.onOpen}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(event.clientX, event.clientY);
      }}
      onKeyDown={props.onKeyDown}
      onFocus={props.onFocus}
      {...props.drag}
    >
      <span className="hl-dot" style={color ? { background: color } : undefined} />
      <span className="hl-alias">{host.alias}</span>
      <span className="hl-address">{host.address}</span>
      <span className="hl-actions">
        <RowButton tabIndex={props.tabIndex} label="编辑主机" icon="edit" onClick={props.onEdit} />
        <RowButton tabIndex={props.tabIndex} label="删除主机" icon="trash" danger onClick={props.onDelete} />
      </span>
    </div>
  );
}

// Reachable with Tab only from the row that holds the keyboard focus.
function RowButton({ label, icon, danger, tabIndex, onClick }: { label: string; icon: 'plus' | 'edit' | 'trash'; danger?: boolean; tabIndex: number; onClick: () => void }) {
  return (
    <button
      type="button"
      className={danger ? 'hl-row-button danger' : 'hl-row-button'}
      aria-label={label}
      data-tip={label}
      // An empty title keeps the row's own title from showing beside the tip.
      title=""
      tabIndex={tabIndex}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <Icon name={icon} size={13} />
    </button>
  );
}

export function DropStrip({ dropKey, text, target }: { dropKey: string; text?: string; target: DropTarget | null }) {
  return (
    <div className={`hl-strip${text ? ' root' : ''}${dropClass(dropKey, target)}`} data-drop-key={dropKey} aria-hidden="true">
      {text}
    </div>
  );
}

export function DragGhost({ view }: { view: DragView }) {
  return createPortal(
    <div className="hl-ghost" style={{ left: view.pointer.x + GHOST_OFFSET.x, top: view.pointer.y + GHOST_OFFSET.y }} aria-hidden="true">
      <Icon name={view.item.kind === 'host' ? 'server' : 'folder'} size={13} />
      <span>{view.label}</span>
    </div>,
    document.body,
  );
}
