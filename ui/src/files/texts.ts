// The longer texts the panel builds from entries: delete confirmations and the footer.

import type { DirEntry } from './types';

export function deleteConfirmation(entries: readonly DirEntry[]): { title: string; message: string } {
  const [entry] = entries;
  if (entries.length !== 1 || !entry) {
    return {
      title: `删除 ${entries.length} 项`,
      message: `确定删除选中的 ${entries.length} 项？其中目录会连同内部所有内容一并删除，该操作不可恢复。`,
    };
  }
  const kind = entry.isDir ? '目录' : '文件';
  const inside = entry.isDir ? '目录内的所有内容会一并删除，' : '';
  return { title: `删除${kind}`, message: `确定删除远端${kind}「${entry.name}」？${inside}该操作不可恢复。` };
}

export function deletedText(entries: readonly DirEntry[]): string {
  const [entry] = entries;
  return entries.length === 1 && entry ? `已删除 ${entry.name}` : `已删除 ${entries.length} 项`;
}

export function countText(shown: number, total: number, filtering: boolean): string {
  return filtering ? `${shown}/${total} 项` : `${total} 项`;
}
