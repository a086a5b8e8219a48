// The listing's two context menus and the double-click rules.

import { openRemoteFile } from '../editor';
import { openContextMenu, type MenuItem } from '../frame/contextMenu';
import { deleteEntries, downloadEntries, newFile, newFolder, renameEntry } from './actions';
import { isEditable } from './names';
import { clearSelection, navigate, relist, selectedEntries, selectOnly, useFiles } from './store';
import type { DirEntry } from './types';

export function openEntry(entry: DirEntry): void {
  const { sessionId } = useFiles.getState();
  if (entry.isDir) void navigate(entry.path, true);
  else if (isEditable(entry.name) && sessionId) void openRemoteFile(sessionId, entry.path);
  else selectOnly(entry.path);
}

export function entryMenu(entry: DirEntry, x: number, y: number): void {
  if (!useFiles.getState().selected.has(entry.path)) selectOnly(entry.path);
  const items: MenuItem[] = [];
  if (!entry.isDir && isEditable(entry.name)) items.push({ label: '编辑', icon: 'edit', onSelect: () => openEntry(entry) });
  if (entry.isDir) items.push({ label: '打开目录', icon: 'folder', onSelect: () => openEntry(entry) });
  items.push(
    { label: '下载', onSelect: () => void downloadEntries(selectedEntries()) },
    { label: '重命名', onSelect: () => renameEntry(entry) },
    { label: '删除', icon: 'trash', danger: true, onSelect: () => void deleteEntries(selectedEntries()) },
  );
  openContextMenu(x, y, items);
}

export function spaceMenu(x: number, y: number): void {
  clearSelection();
  openContextMenu(x, y, [
    { label: '新建文件', icon: 'plus', onSelect: newFile },
    { label: '新建目录', icon: 'folder', onSelect: newFolder },
    { label: '刷新', icon: 'refresh', onSelect: () => void relist() },
  ]);
}
