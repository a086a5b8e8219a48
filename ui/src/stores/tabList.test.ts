// Tab operations on small lists written as "alias*" (the star marks the active tab).

import { describe, expect, it } from 'vitest';
import * as list from './tabList';
import type { Tab, TabList } from './tabList';

function tab(alias: string, hostId = alias.charCodeAt(0)): Tab {
  return { id: `id-${alias}`, hostId, alias, username: 'u', address: `${alias}.example`, port: 22, status: 'connected' };
}

// "a b* c" → three tabs, b active; ids are id-<alias>.
function parse(text: string): TabList {
  const words = text.split(' ').filter(Boolean);
  const tabs = words.map((w) => tab(w.replace('*', '')));
  const active = words.find((w) => w.endsWith('*'));
  return { tabs, activeId: active ? `id-${active.replace('*', '')}` : null };
}

function show(l: TabList): string {
  return l.tabs.map((t) => `${t.alias}${t.id === l.activeId ? '*' : ''}`).join(' ');
}

describe('tab operations', () => {
  const cases: [string, string, (l: TabList) => TabList, string][] = [
    ['open new host appends and activates', 'a* b', (l) => list.openHost(l, { id: 99, alias: 'c', username: 'u', address: 'x', port: 22 }, 'n'), 'a b c*'],
    ['open existing host activates its tab', 'a* b', (l) => list.openHost(l, { id: 'b'.charCodeAt(0), alias: 'b', username: 'u', address: 'x', port: 22 }, 'n'), 'a b*'],
    ['close active activates right neighbour', 'a b* c', (l) => list.closeTab(l, 'id-b'), 'a c*'],
    ['close last active activates new last', 'a b c*', (l) => list.closeTab(l, 'id-c'), 'a b*'],
    ['close inactive keeps active', 'a b* c', (l) => list.closeTab(l, 'id-a'), 'b* c'],
    ['close only tab leaves none active', 'a*', (l) => list.closeTab(l, 'id-a'), ''],
    ['close unknown changes nothing', 'a*', (l) => list.closeTab(l, 'nope'), 'a*'],
    ['next wraps', 'a b c*', (l) => list.stepTab(l, 1), 'a* b c'],
    ['previous wraps', 'a* b c', (l) => list.stepTab(l, -1), 'a b c*'],
    ['step needs two tabs', 'a*', (l) => list.stepTab(l, 1), 'a*'],
    ['activate index', 'a* b', (l) => list.activateIndex(l, 1), 'a b*'],
    ['activate missing index', 'a* b', (l) => list.activateIndex(l, 2), 'a* b'],
    ['duplicate inserts after and activates', 'a* b', (l) => list.duplicateTab(l, 'id-a', 'n'), 'a a* b'],
  ];
  it.each(cases)('%s', (_name, before, op, after) => {
    expect(show(op(parse(before)))).toBe(after);
  });

  it('closes all tabs of a deleted host, keeping the active one if it survives', () => {
    const l = parse('a b* c');
    l.tabs[2]!.hostId = l.tabs[0]!.hostId;
    expect(show(list.closeHostTabs(l, l.tabs[0]!.hostId))).toBe('b*');
    const gone = parse('a b* c');
    expect(show(list.closeHostTabs(gone, gone.tabs[1]!.hostId))).toBe('a* c');
  });

  it('reconnects in place with a new id and a fresh status; the active id follows', () => {
    const l = list.setStatus(parse('a b* c'), 'id-b', 'failed', '连接已断开');
    const next = list.reconnectTab(l, 'id-b', 'new');
    expect(next.activeId).toBe('new');
    expect(next.tabs[1]).toEqual({ ...tab('b'), id: 'new', status: 'connecting' });
    expect(list.reconnectTab(parse('a* b'), 'id-b', 'new').activeId).toBe('id-a');
  });

  it('duplicates without the error and with a fresh status', () => {
    const l = list.setStatus(parse('a*'), 'id-a', 'failed', 'x');
    expect(list.duplicateTab(l, 'id-a', 'n').tabs[1]).toEqual({ ...tab('a'), id: 'n', status: 'connecting' });
  });

  it('renames every tab of a host', () => {
    const l = list.duplicateTab(parse('a* b'), 'id-a', 'n');
    expect(show(list.renameHost(l, 'a'.charCodeAt(0), 'z'))).toBe('z z* b');
  });

  it('sets and clears the status message', () => {
    const failed = list.setStatus(parse('a*'), 'id-a', 'failed', 'boom');
    expect(failed.tabs[0]).toMatchObject({ status: 'failed', error: 'boom' });
    expect(list.setStatus(failed, 'id-a', 'connected').tabs[0]).not.toHaveProperty('error');
  });
});

describe('status presentation', () => {
  const cases: [list.TabStatus, string, string][] = [
    ['connected', 'ok', '已连接'],
    ['connecting', 'warn pulse', '连接中'],
    ['reconnecting', 'warn pulse', '重连中'],
    ['failed', 'err', '连接失败'],
    ['paused', 'idle', '未连接'],
    ['closed', 'idle', '已断开'],
  ];
  it.each(cases)('%s', (status, dot, label) => {
    expect(list.statusView(status)).toEqual({ dot, label });
  });
});

describe('persisted form', () => {
  const ids = () => {
    let n = 0;
    return () => `r${++n}`;
  };

  it('round-trips as paused tabs with fresh ids and the same active position', () => {
    const l = list.setStatus(parse('a b* c'), 'id-b', 'failed', 'x');
    const text = JSON.stringify(list.toPersisted(l));
    expect(JSON.parse(text)).toEqual({
      activeIndex: 1,
      tabs: ['a', 'b', 'c'].map((a) => ({ hostId: a.charCodeAt(0), alias: a, username: 'u', address: `${a}.example`, port: 22 })),
    });
    const back = list.restore(text, ids());
    expect(back.activeId).toBe('r2');
    expect(back.tabs.map((t) => [t.id, t.alias, t.status, t.error])).toEqual([
      ['r1', 'a', 'paused', undefined],
      ['r2', 'b', 'paused', undefined],
      ['r3', 'c', 'paused', undefined],
    ]);
  });

  const restoreCases: [string, string | null, string][] = [
    ['nothing stored', null, ''],
    ['not JSON', '{"tabs":', ''],
    ['no tab list', '{"activeIndex":0}', ''],
    ['no active tab takes the last', JSON.stringify({ activeIndex: -1, tabs: [tab('a'), tab('b')] }), 'a b*'],
    ['active index out of range takes the last', JSON.stringify({ activeIndex: 7, tabs: [tab('a'), tab('b')] }), 'a b*'],
    ['unreadable entry left out', JSON.stringify({ activeIndex: 2, tabs: [tab('a'), { hostId: '3' }, tab('c')] }), 'a c*'],
  ];
  it.each(restoreCases)('%s', (_name, text, expected) => {
    expect(show(list.restore(text, ids()))).toBe(expected);
  });

  it('makes ids that never repeat in a page load', () => {
    const next = list.tabIdMaker(() => 1700000000000);
    expect([next(), next()]).toEqual(['tab-1-1700000000000', 'tab-2-1700000000000']);
  });
});
