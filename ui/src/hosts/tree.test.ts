// Building the sidebar from the lists: groups in their order with their hosts, the
// root hosts last, orphans kept, and the rows the keyboard walks.

import { describe, expect, it } from 'vitest';
import { groupRecord, hostRecord } from './fixtures';
import { buildTree, isEmptyTree, memberIds, visibleRows } from './tree';

const groups = [groupRecord(20), groupRecord(10)];
const hosts = [
  hostRecord(1, { groupId: 10 }),
  hostRecord(2, { groupId: null }),
  hostRecord(3, { groupId: 20 }),
  hostRecord(4, { groupId: 10 }),
  hostRecord(5, { groupId: 99 }),
];

describe('buildTree', () => {
  it('keeps the group order and the host order, and puts orphans at the root', () => {
    const tree = buildTree(hosts, groups);
    expect(tree.sections.map((s) => [s.group.id, s.hosts.map((h) => h.id)])).toEqual([[20, [3]], [10, [1, 4]]]);
    expect(tree.ungrouped.map((h) => h.id)).toEqual([2, 5]);
    expect(memberIds(tree, 10)).toEqual([1, 4]);
    expect(memberIds(tree, null)).toEqual([2, 5]);
    expect(memberIds(tree, 77)).toEqual([]);
  });

  it.each([
    { name: 'nothing', hosts: [], groups: [], empty: true },
    { name: 'an empty group', hosts: [], groups: [groupRecord(1)], empty: false },
    { name: 'a root host', hosts: [hostRecord(1)], groups: [], empty: false },
  ])('is empty with $name: $empty', ({ hosts, groups, empty }) => {
    expect(isEmptyTree(buildTree(hosts, groups))).toBe(empty);
  });
});

describe('visibleRows', () => {
  const tree = buildTree(hosts, groups);
  it.each([
    { collapsed: [], rows: ['group:20', 'host:3', 'group:10', 'host:1', 'host:4', 'host:2', 'host:5'] },
    { collapsed: [10], rows: ['group:20', 'host:3', 'group:10', 'host:2', 'host:5'] },
    { collapsed: [10, 20], rows: ['group:20', 'group:10', 'host:2', 'host:5'] },
  ])('collapsed $collapsed', ({ collapsed, rows }) => {
    expect(visibleRows(tree, new Set(collapsed)).map((r) => `${r.kind}:${r.id}`)).toEqual(rows);
  });
});
