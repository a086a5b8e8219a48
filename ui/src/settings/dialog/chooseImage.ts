// Asks for the picture to use as the window background and hands its path to `use`:
// the shell's native dialog when it has one, else the page's own chooser listing
// folders and pictures. A failure of `use` (a refused picture) becomes a toast.

import { chooseLocal } from '../../files/chooser';
import { choosePath } from '../../hosts/choosePath';
import { useAppStore } from '../../stores/app';
import { toast } from '../../stores/toasts';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp'];
const TITLE = '选择背景图';

export async function chooseBackgroundFile(use: (path: string) => Promise<void>): Promise<void> {
  if (useAppStore.getState().capabilities.dialogs) {
    return choosePath({ mode: 'open', title: TITLE, filters: [{ name: '图片', extensions: IMAGE_EXTENSIONS }], placeholder: '' }, use);
  }
  const path = (await chooseLocal({ mode: 'file', title: TITLE, extensions: IMAGE_EXTENSIONS }))?.[0];
  if (path === undefined) return;
  try {
    await use(path);
  } catch (error) {
    toast.error(error);
  }
}
