// Drop rules: where a dragged host or group may land and the reorder command a drop
// sends, with the threshold, ghost-free scrolling and drop-key round trips.

import { describe, expect, it } from 'vitest';
import { autoScrollStep, dragStarted, dropCommand, dropKeyText, dropTargetAt, parseDropKey, type DragItem, type DropKey, type DropTarget } from './dragRules';
import { groupRecord as group, hostRecord } from './fixtures';
import { buildTree } from './tree';

const host = (id: number, groupId: number | null) => hostRecord(id, { groupId });

// Groups 10 (hosts 1, 2, 3) and 20 (host 4), root hosts 5 and 6.
const tree = buildTree([host(1, 10), host(2, 10), host(3, 10), host(4, 20), host(5, null), host(6, null)], [group(10), group(20)]);

describe('dropCommand', () => {
  const hostDrag = (id: number): DragItem => ({ kind: 'host', id });
  const cases: { name: string; drag: DragItem; target: DropTarget; expected: unknown }[] = [
    { name: 'host before a host of its own group', drag: hostDrag(3), target: { key: 'host:1', position: 'before' },
      expected: { cmd: 'reorder_hosts', groupId: 10, ids: [3, 1, 2] } },
    { name: 'host after the last host of its group', drag: hostDrag(1), target: { key: 'host:3', position: 'after' },
      expected: { cmd: 'reorder_hosts', groupId: 10, ids: [2, 3, 1] } },
    { name: 'root host next to a host of another group moves into it', drag: hostDrag(5), target: { key: 'host:4', position: 'before' },
      expected: { cmd: 'reorder_hosts', groupId: 20, ids: [5, 4] } },
    { name: 'group host after a root host moves to the root', drag: hostDrag(2), target: { key: 'host:5', position: 'after' },
      expected: { cmd: 'reorder_hosts', groupId: null, ids: [5, 2, 6] } },
    { name: 'host on a group header appends to that group', drag: hostDrag(6), target: { key: 'group:10', position: 'inside' },
      expected: { cmd: 'reorder_hosts', groupId: 10, ids: [1, 2, 3, 6] } },
    { name: 'host on its own group tail goes last', drag: hostDrag(1), target: { key: 'tail:10', position: 'inside' },
      expected: { cmd: 'reorder_hosts', groupId: 10, ids: [2, 3, 1] } },
    { name: 'host on the root strip leaves its group', drag: hostDrag(4), target: { key: 'root', position: 'inside' },
      expected: { cmd: 'reorder_hosts', groupId: null, ids: [5, 6, 4] } },
    { name: 'host on itself', drag: hostDrag(2), target: { key: 'host:2', position: 'after' }, expected: null },
    { name: 'host on an unknown host', drag: hostDrag(2), target: { key: 'host:99', position: 'after' }, expected: null },
    { name: 'group after the other group', drag: { kind: 'group', id: 10 }, target: { key: 'group:20', position: 'after' },
      expected: { cmd: 'reorder_groups', ids: [20, 10] } },
    { name: 'group before the first group', drag: { kind: 'group', id: 20 }, target: { key: 'group:10', position: 'before' },
      expected: { cmd: 'reorder_groups', ids: [20, 10] } },
    { name: 'group on itself', drag: { kind: 'group', id: 10 }, target: { key: 'group:10', position: 'after' }, expected: null },
    { name: 'group on a host row', drag: { kind: 'group', id: 10 }, target: { key: 'host:4', position: 'after' }, expected: null },
    { name: 'group on the root strip', drag: { kind: 'group', id: 10 }, target: { key: 'root', position: 'inside' }, expected: null },
    { name: 'garbled key', drag: hostDrag(1), target: { key: 'hostx', position: 'inside' }, expected: null },
  ];
  it.each(cases)('$name', ({ drag, target, expected }) => {
    expect(dropCommand(drag, target, tree)).toEqual(expected);
  });
});

describe('dropTargetAt', () => {
  const box = { top: 100, height: 30 };
  const cases: { name: string; drag: DragItem; key: DropKey; y: number; expected: DropTarget | null }[] = [
    { name: 'host over the upper half of a host', drag: { kind: 'host', id: 1 }, key: { kind: 'host', id: 2 }, y: 110, expected: { key: 'host:2', position: 'before' } },
    { name: 'host over the lower half of a host', drag: { kind: 'host', id: 1 }, key: { kind: 'host', id: 2 }, y: 115, expected: { key: 'host:2', position: 'after' } },
    { name: 'host over itself', drag: { kind: 'host', id: 2 }, key: { kind: 'host', id: 2 }, y: 110, expected: null },
    { name: 'host over a group header', drag: { kind: 'host', id: 1 }, key: { kind: 'group', id: 10 }, y: 101, expected: { key: 'group:10', position: 'inside' } },
    { name: 'host over a tail strip', drag: { kind: 'host', id: 1 }, key: { kind: 'tail', groupId: 10 }, y: 129, expected: { key: 'tail:10', position: 'inside' } },
    { name: 'host over the root strip', drag: { kind: 'host', id: 1 }, key: { kind: 'root' }, y: 110, expected: { key: 'root', position: 'inside' } },
    { name: 'group over another group', drag: { kind: 'group', id: 10 }, key: { kind: 'group', id: 20 }, y: 120, expected: { key: 'group:20', position: 'after' } },
    { name: 'group over itself', drag: { kind: 'group', id: 10 }, key: { kind: 'group', id: 10 }, y: 120, expected: null },
    { name: 'group over a host', drag: { kind: 'group', id: 10 }, key: { kind: 'host', id: 2 }, y: 110, expected: null },
    { name: 'group over a strip', drag: { kind: 'group', id: 10 }, key: { kind: 'root' }, y: 110, expected: null },
  ];
  it.each(cases)('$name', ({ drag, key, y, expected }) => {
    expect(dropTargetAt(drag, key, y, box)).toEqual(expected);
  });
});

describe('drop keys', () => {
  it('round-trip and reject strangers', () => {
    const keys: DropKey[] = [{ kind: 'host', id: 7 }, { kind: 'group', id: 3 }, { kind: 'tail', groupId: 3 }, { kind: 'root' }];
    for (const key of keys) expect(parseDropKey(dropKeyText(key))).toEqual(key);
    for (const text of ['', 'host:', 'host:1x', 'folder:1', 'root:1']) expect(parseDropKey(text)).toBeNull();
  });
});

describe('pointer thresholds', () => {
  it.each([
    { now: { x: 4, y: 4 }, started: false },
    { now: { x: -4, y: 0 }, started: false },
    { now: { x: 5, y: 0 }, started: true },
    { now: { x: 0, y: -5 }, started: true },
  ])('moved to $now.x,$now.y: started $started', ({ now, started }) => {
    expect(dragStarted({ x: 0, y: 0 }, now)).toBe(started);
  });

  it.each([
    { y: 100, step: -10 },
    { y: 127, step: -10 },
    { y: 128, step: 0 },
    { y: 472, step: 0 },
    { y: 473, step: 10 },
  ])('pointer at $y scrolls by $step', ({ y, step }) => {
    expect(autoScrollStep(y, { top: 100, bottom: 500 })).toBe(step);
  });
});
