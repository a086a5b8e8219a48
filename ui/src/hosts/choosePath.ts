// Asks for a file path: the shell's native dialog when it has one, else the page's own
// prompt where the path is typed. The path is handed to `use`; inside the prompt its
// failure stays in the dialog, after a native dialog it becomes a toast.

import { openPrompt } from '../dialogs/generic';
import type { FileFilter } from '../ipc/desktop';
import { invoke } from '../ipc/invoke';
import { useAppStore } from '../stores/app';
import { toast } from '../stores/toasts';

export interface PathRequest {
  mode: 'open' | 'save';
  title: string;
  filters: FileFilter[];
  // Save only: the proposed file name.
  defaultName?: string;
  placeholder: string;
}

// The open dialog answers a list; this caller picks one file, so it takes the first.
async function nativeDialog(request: PathRequest): Promise<string | null> {
  const { title, filters } = request;
  if (request.mode === 'open') {
    const paths = await invoke('dialog_open', { title, filters, directory: false, multiple: false });
    return paths?.[0] ?? null;
  }
  return invoke('dialog_save', { title, filters, defaultName: request.defaultName ?? null });
}

export async function choosePath(request: PathRequest, use: (path: string) => Promise<void> | void): Promise<void> {
  if (useAppStore.getState().capabilities.dialogs) {
    try {
      const path = await nativeDialog(request);
      if (path) await use(path);
    } catch (error) {
      toast.error(error);
    }
    return;
  }
  await openPrompt({
    title: request.title,
    label: '文件路径',
    placeholder: request.placeholder,
    ...(request.defaultName === undefined ? {} : { initialValue: `~/${request.defaultName}` }),
    confirmText: request.mode === 'open' ? '打开' : '保存',
    onSubmit: use,
  });
}
