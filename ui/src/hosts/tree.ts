// The sidebar's shape: the groups in their stored order, each with its hosts, then the
// hosts without a group, and the flat list of rows the keyboard moves through.

import type { GroupRecord, HostRecord } from './types';

export interface GroupSection {
  group: GroupRecord;
  hosts: HostRecord[];
}

export interface LibraryTree {
  sections: GroupSection[];
  ungrouped: HostRecord[];
}

export type RowRef = { kind: 'group'; id: number } | { kind: 'host'; id: number };

// Groups are shown flat: a stored parent is not drawn as nesting. A host whose group
// is not in the list (deleted meanwhile) is shown at the root rather than lost.
export function buildTree(hosts: readonly HostRecord[], groups: readonly GroupRecord[]): LibraryTree {
  const sections = groups.map((group) => ({ group, hosts: [] as HostRecord[] }));
  const byId = new Map(sections.map((section) => [section.group.id, section]));
  const ungrouped: HostRecord[] = [];
  for (const host of hosts) {
    const section = host.groupId === null ? undefined : byId.get(host.groupId);
    if (section) section.hosts.push(host);
    else ungrouped.push(host);
  }
  return { sections, ungrouped };
}

export function isEmptyTree(tree: LibraryTree): boolean {
  return tree.sections.length === 0 && tree.ungrouped.length === 0;
}

// Rows in screen order; the hosts of a collapsed group are hidden and skipped.
export function visibleRows(tree: LibraryTree, collapsed: ReadonlySet<number>): RowRef[] {
  const rows: RowRef[] = [];
  for (const { group, hosts } of tree.sections) {
    rows.push({ kind: 'group', id: group.id });
    if (!collapsed.has(group.id)) for (const host of hosts) rows.push({ kind: 'host', id: host.id });
  }
  for (const host of tree.ungrouped) rows.push({ kind: 'host', id: host.id });
  return rows;
}

export function rowKey(row: RowRef): string {
  return `${row.kind}:${row.id}`;
}

// The ids of a group's hosts (null: the root) as the sidebar shows them.
export function memberIds(tree: LibraryTree, groupId: number | null): number[] {
  const hosts = groupId === null ? tree.ungrouped : tree.sections.find((s) => s.group.id === groupId)?.hosts;
  return (hosts ?? []).map((host) => host.id);
}
