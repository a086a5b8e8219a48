// The drag-and-drop rules of the sidebar: when a press becomes a drag, what the pointer
// is over, and which reorder command a drop turns into.

import { memberIds, type LibraryTree } from './tree';

// Below this a press that wobbles is still a click.
export const DRAG_THRESHOLD_PX = 5;
// The ghost sits beside the pointer so it never hides the row being aimed at.
export const GHOST_OFFSET = { x: 14, y: 12 } as const;
export const AUTOSCROLL_EDGE_PX = 28;
export const AUTOSCROLL_STEP_PX = 10;
// A drop ends with a click on the row under the pointer; it must not open or collapse it.
export const CLICK_GUARD_MS = 400;

export type DragItem = { kind: 'host'; id: number } | { kind: 'group'; id: number };

export type DropKey =
  | { kind: 'host'; id: number }
  | { kind: 'group'; id: number }
  | { kind: 'tail'; groupId: number }
  | { kind: 'root' };

export type DropPosition = 'before' | 'after' | 'inside';

export interface DropTarget {
  key: string;
  position: DropPosition;
}

export type DropCommand =
  | { cmd: 'reorder_hosts'; groupId: number | null; ids: number[] }
  | { cmd: 'reorder_groups'; ids: number[] };

export interface Point {
  x: number;
  y: number;
}

export function dragStarted(start: Point, now: Point): boolean {
  return Math.abs(now.x - start.x) >= DRAG_THRESHOLD_PX || Math.abs(now.y - start.y) >= DRAG_THRESHOLD_PX;
}

export function dropKeyText(key: DropKey): string {
  switch (key.kind) {
    case 'host':
      return `host:${key.id}`;
    case 'group':
      return `group:${key.id}`;
    case 'tail':
      return `tail:${key.groupId}`;
    case 'root':
      return 'root';
  }
}

export function parseDropKey(text: string): DropKey | null {
  if (text === 'root') return { kind: 'root' };
  const match = /^(host|group|tail):(-?\d+)$/.exec(text);
  if (!match) return null;
  const id = Number(match[2]);
  if (match[1] === 'tail') return { kind: 'tail', groupId: id };
  return { kind: match[1] as 'host' | 'group', id };
}

// The target under the pointer, given the element's drop key and its box; null where
// the dragged item may not land.
export function dropTargetAt(drag: DragItem, key: DropKey, pointerY: number, box: { top: number; height: number }): DropTarget | null {
  const half: DropPosition = pointerY < box.top + box.height / 2 ? 'before' : 'after';
  const text = dropKeyText(key);
  if (drag.kind === 'host') {
    if (key.kind === 'host') return key.id === drag.id ? null : { key: text, position: half };
    return { key: text, position: 'inside' };
  }
  if (key.kind === 'group' && key.id !== drag.id) return { key: text, position: half };
  return null;
}

// The ids without the moved one, with it put before or after the anchor.
function place(ids: readonly number[], moved: number, anchor: number, position: DropPosition): number[] {
  const rest = ids.filter((id) => id !== moved);
  const at = rest.indexOf(anchor);
  if (at < 0) return [...rest, moved];
  const index = position === 'after' ? at + 1 : at;
  return [...rest.slice(0, index), moved, ...rest.slice(index)];
}

function groupOfHost(tree: LibraryTree, hostId: number): number | null | undefined {
  if (tree.ungrouped.some((host) => host.id === hostId)) return null;
  return tree.sections.find((s) => s.hosts.some((host) => host.id === hostId))?.group.id;
}

// The command a drop runs; null when the target is unknown or not allowed.
export function dropCommand(drag: DragItem, target: DropTarget, tree: LibraryTree): DropCommand | null {
  const key = parseDropKey(target.key);
  if (!key) return null;
  if (drag.kind === 'group') {
    if (key.kind !== 'group' || key.id === drag.id || target.position === 'inside') return null;
    const ids = tree.sections.map((s) => s.group.id);
    return { cmd: 'reorder_groups', ids: place(ids, drag.id, key.id, target.position) };
  }
  const append = (groupId: number | null): DropCommand => ({
    cmd: 'reorder_hosts',
    groupId,
    ids: [...memberIds(tree, groupId).filter((id) => id !== drag.id), drag.id],
  });
  switch (key.kind) {
    case 'root':
      return append(null);
    case 'tail':
      return append(key.groupId);
    case 'group':
      return append(key.id);
    case 'host': {
      if (key.id === drag.id || target.position === 'inside') return null;
      const groupId = groupOfHost(tree, key.id);
      if (groupId === undefined) return null;
      return { cmd: 'reorder_hosts', groupId, ids: place(memberIds(tree, groupId), drag.id, key.id, target.position) };
    }
  }
}

// How far the list scrolls on this move: near an edge it follows the pointer.
export function autoScrollStep(pointerY: number, area: { top: number; bottom: number }): number {
  if (pointerY < area.top + AUTOSCROLL_EDGE_PX) return -AUTOSCROLL_STEP_PX;
  if (pointerY > area.bottom - AUTOSCROLL_EDGE_PX) return AUTOSCROLL_STEP_PX;
  return 0;
}
