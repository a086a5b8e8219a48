// Asks for the picture to use as the window background and hands its path to `use`.
// The only place the dialog asks for a local file, so a better chooser slots in here.

import { choosePath } from '../../hosts/choosePath';

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp'];

export function chooseBackgroundFile(use: (path: string) => Promise<void>): Promise<void> {
  return choosePath(
    { mode: 'open', title: '选择背景图', filters: [{ name: '图片', extensions: IMAGE_EXTENSIONS }], placeholder: '~/Pictures/background.png' },
    use,
  );
}
