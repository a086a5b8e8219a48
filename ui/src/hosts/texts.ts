// Labels, titles and colours of sidebar rows, built from the records they show.

import type { GroupRecord, HostRecord } from './types';

export type GroupTone = 'accent' | 'ok' | 'warn' | 'info';

const GROUP_TONES: readonly GroupTone[] = ['accent', 'ok', 'warn', 'info'];

export function groupTone(id: number): GroupTone {
  return GROUP_TONES[Math.abs(id) % GROUP_TONES.length]!;
}

export function endpoint(host: Pick<HostRecord, 'username' | 'address' | 'port'>): string {
  return `${host.username}@${host.address}:${host.port}`;
}

export function hostTitle(host: HostRecord, searching: boolean): string {
  return `${endpoint(host)} · 双击连接 · ${searching ? '搜索时不可拖拽排序' : '可拖拽移动'}`;
}

export function hostAria(host: HostRecord): string {
  return `${host.alias}，${endpoint(host)}`;
}

export function groupAria(group: GroupRecord, count: number): string {
  return `分组 ${group.name}，${count} 台主机`;
}

export const GROUP_TITLE = '拖拽调整分组顺序 · 主机可拖入本组';

export function deleteGroupText(group: GroupRecord, count: number): string {
  const base = `确定删除分组「${group.name}」？`;
  return count > 0 ? `${base} 组内 ${count} 台主机会移到根层（不分组）。` : base;
}

export function deleteHostText(host: HostRecord): string {
  return `确定删除主机「${host.alias}」？该操作不可恢复，已打开的对应会话也会关闭。`;
}

export function searching(text: string): boolean {
  return text.trim() !== '';
}
