// What the panel's buttons and menus do: create, rename, delete, upload, download and the
// "跟随" switch. Command failures are toasts, or stay in the prompt that asked.

import { confirm, openPrompt } from '../dialogs/generic';
import { settings } from '../settings';
import { useTabs } from '../stores/tabs';
import { toast } from '../stores/toasts';
import { openRemoteFile } from '../editor';
import { invoke } from '../ipc/invoke';
import { nameProblem } from './names';
import { containingFolder, joinLocal, joinRemote, localName } from './paths';
import { pickSaveFile, pickSaveFolder, pickUploadFiles, pickUploadFolders } from './pickers';
import { relist, selectedEntries, useFiles } from './store';
import { deleteConfirmation, deletedText } from './texts';
import type { DirEntry } from './types';

function session(): string | null {
  return useFiles.getState().sessionId;
}

export function newFile(): void {
  const sessionId = session();
  if (!sessionId) return;
  void openPrompt({
    title: '新建文件', label: '文件名', placeholder: 'app.conf', confirmText: '创建并编辑',
    check: (name) => nameProblem('file', name),
    onSubmit: async (name) => {
      const path = joinRemote(useFiles.getState().path, name);
      await invoke('sftp_touch', { sessionId, path });
      toast.success(`已创建文件 ${name}`);
      void relist();
      void openRemoteFile(sessionId, path);
    },
  });
}

export function newFolder(): void {
  const sessionId = session();
  if (!sessionId) return;
  void openPrompt({
    title: '新建目录', label: '目录名', placeholder: 'logs', confirmText: '创建',
    check: (name) => nameProblem('folder', name),
    onSubmit: async (name) => {
      await invoke('sftp_mkdir', { sessionId, path: joinRemote(useFiles.getState().path, name) });
      toast.success(`已创建目录 ${name}`);
      void relist();
    },
  });
}

export function renameEntry(entry: DirEntry): void {
  const sessionId = session();
  if (!sessionId) return;
  void openPrompt({
    title: '重命名', label: '新名称', initialValue: entry.name, confirmText: '重命名',
    check: (name) => nameProblem('rename', name),
    onSubmit: async (name) => {
      await invoke('sftp_rename', { sessionId, fromPath: entry.path, toPath: joinRemote(containingFolder(entry.path), name) });
      toast.success(`已重命名为 ${name}`);
      void relist();
    },
  });
}

export async function deleteEntries(entries: DirEntry[]): Promise<void> {
  const sessionId = session();
  if (!sessionId || entries.length === 0) return;
  const question = deleteConfirmation(entries);
  if (!(await confirm({ ...question, confirmText: '删除', danger: true }))) return;
  let failed = false;
  for (const entry of entries) {
    try {
      await invoke('sftp_remove', { sessionId, path: entry.path, isDir: entry.isDir });
    } catch (error) {
      failed = true;
      toast.error(error);
    }
  }
  if (!failed) toast.success(deletedText(entries));
  void relist();
}

// Asks before an upload would overwrite a name of the shown folder, when the setting says so.
async function clashAllowed(localPaths: readonly string[]): Promise<boolean> {
  if (settings.get()['transfer.overwrite'] !== 'overwrite') return true;
  const names = new Set(useFiles.getState().entries.map((e) => e.name));
  if (!localPaths.some((p) => names.has(localName(p)))) return true;
  return confirm({
    title: '覆盖上传',
    message: '远端当前目录已存在同名文件或目录，继续上传会覆盖已有内容（文件夹会与远端同名目录合并）。 确定继续？',
    confirmText: '覆盖上传',
    danger: true,
  });
}

export async function uploadPaths(localPaths: readonly string[]): Promise<void> {
  const sessionId = session();
  if (!sessionId || localPaths.length === 0) return;
  if (!(await clashAllowed(localPaths))) return;
  const folder = useFiles.getState().path;
  let failed = false;
  for (const localPath of localPaths) {
    try {
      await invoke('sftp_upload', { sessionId, localPath, remotePath: joinRemote(folder, localName(localPath)) });
    } catch (error) {
      failed = true;
      toast.error(error);
    }
  }
  if (!failed) toast.success(localPaths.length === 1 ? '已开始上传' : `已开始上传 ${localPaths.length} 项`);
}

export async function uploadFiles(): Promise<void> {
  try {
    await uploadPaths(await pickUploadFiles());
  } catch (error) {
    toast.error(error);
  }
}

export async function uploadFolders(): Promise<void> {
  try {
    await uploadPaths(await pickUploadFolders());
  } catch (error) {
    toast.error(error);
  }
}

async function downloadInto(sessionId: string, entries: DirEntry[]): Promise<void> {
  const folder = await pickSaveFolder();
  if (!folder) return;
  for (const entry of entries) {
    // The first failure ends the loop: later entries would most likely fail the same way.
    await invoke('sftp_download', { sessionId, remotePath: entry.path, localPath: joinLocal(folder, entry.name) });
  }
  toast.success(`已开始下载 ${entries.length} 项`);
}

export async function downloadEntries(entries: DirEntry[] = selectedEntries()): Promise<void> {
  const sessionId = session();
  if (!sessionId || entries.length === 0) return;
  try {
    const [only] = entries;
    if (entries.length === 1 && only && !only.isDir) {
      const target = await pickSaveFile(only.name);
      if (target) await invoke('sftp_download', { sessionId, remotePath: only.path, localPath: target });
      return;
    }
    await downloadInto(sessionId, entries);
  } catch (error) {
    toast.error(error);
  }
}

// Storing the choice is enough to stop; starting asks every terminal for its directory.
export function setFollow(on: boolean): void {
  settings.set('followCwd', on);
  if (!on) return;
  for (const tab of useTabs.getState().tabs) {
    invoke('session_enable_cwd_tracking', { sessionId: tab.id }).catch(() => {});
  }
}
