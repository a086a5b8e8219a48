// Local paths for uploads and downloads: the shell's native dialogs when it has them,
// else the page's own chooser.

import { useAppStore } from '../stores/app';
import { invoke } from '../ipc/invoke';
import { chooseLocal, type ChooserMode } from './chooser';

const native = () => useAppStore.getState().capabilities.dialogs;

async function open(title: string, mode: ChooserMode): Promise<string[]> {
  if (!native()) return (await chooseLocal({ mode, title })) ?? [];
  const paths = await invoke('dialog_open', { title, filters: [], directory: mode !== 'files', multiple: mode !== 'folder' });
  return paths ?? [];
}

export const pickUploadFiles = () => open('选择要上传的文件', 'files');
export const pickUploadFolders = () => open('选择要上传的文件夹', 'folders');

export async function pickSaveFolder(): Promise<string | null> {
  return (await open('选择保存目录', 'folder'))[0] ?? null;
}

export async function pickSaveFile(defaultName: string): Promise<string | null> {
  const title = '保存到本地';
  if (!native()) return (await chooseLocal({ mode: 'save', title, defaultName }))?.[0] ?? null;
  return invoke('dialog_save', { title, filters: [], defaultName });
}
