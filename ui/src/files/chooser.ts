// The page's own chooser of local files and folders, for shells without native dialogs.
// One request at a time; a new one dismisses the old.

import { create } from 'zustand';

// file: one file; files: several files; folders: several folders; folder: one folder;
// save: one new path.
export type ChooserMode = 'file' | 'files' | 'folders' | 'folder' | 'save';

export interface ChooserRequest {
  mode: ChooserMode;
  title: string;
  defaultName?: string;
  // Only files with these extensions (lower case, without the dot) are listed.
  extensions?: readonly string[];
}

interface Pending {
  id: number;
  request: ChooserRequest;
  settle: (paths: string[] | null) => void;
}

let serial = 0;

export const useChooser = create<{ pending: Pending | null }>()(() => ({ pending: null }));

export function chooseLocal(request: ChooserRequest): Promise<string[] | null> {
  useChooser.getState().pending?.settle(null);
  return new Promise((resolve) => {
    const settle = (paths: string[] | null) => {
      useChooser.setState({ pending: null });
      resolve(paths);
    };
    useChooser.setState({ pending: { id: ++serial, request, settle } });
  });
}
