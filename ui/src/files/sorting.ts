// Displayed rows: folders first, then by the chosen key, then narrowed by the filter.
// Sorting and filtering are separate steps so a keystroke in the filter never re-sorts.

import type { DirEntry } from './types';

export type SortKey = 'name' | 'size' | 'modified';
export type SortDir = 'asc' | 'desc';

export const SORT_LABELS: Record<SortKey, string> = { name: '名称', size: '大小', modified: '时间' };

const collator = new Intl.Collator('zh-CN', { numeric: true });

function byKey(key: SortKey): (a: DirEntry, b: DirEntry) => number {
  if (key === 'size') return (a, b) => a.size - b.size;
  if (key === 'modified') return (a, b) => (a.modified ?? 0) - (b.modified ?? 0);
  return (a, b) => collator.compare(a.name, b.name);
}

export function sortEntries(entries: readonly DirEntry[], key: SortKey, dir: SortDir): DirEntry[] {
  const compare = byKey(key);
  const sign = dir === 'asc' ? 1 : -1;
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    return sign * compare(a, b);
  });
}

export function filterEntries(sorted: readonly DirEntry[], filter: string): readonly DirEntry[] {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return sorted;
  return sorted.filter((e) => e.name.toLowerCase().includes(needle));
}

// The button's own text and its title, by whether it is the active one.
export function sortButton(key: SortKey, active: SortKey, dir: SortDir): { text: string; title: string } {
  const label = SORT_LABELS[key];
  if (key !== active) return { text: label, title: `按${label}排序` };
  return {
    text: `${label}${dir === 'asc' ? ' ↑' : ' ↓'}`,
    title: `当前按${label}排序，点击${dir === 'asc' ? '降序' : '升序'}`,
  };
}

// Clicking the active key flips the direction; another key starts ascending.
export function nextSort(key: SortKey, active: SortKey, dir: SortDir): { key: SortKey; dir: SortDir } {
  if (key === active) return { key, dir: dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: 'asc' };
}
