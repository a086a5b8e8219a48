// Which of the frame's own dialogs is open and whether the file panel is expanded.
// Dialogs of this list replace each other; the generic dialogs stack above them.

import { create } from 'zustand';

export type DialogName = 'about' | 'shortcuts' | 'history' | 'settings' | 'forwards' | 'recordings' | 'trayHint';

export interface UiState {
  dialog: DialogName | null;
  // Collapsed at start.
  filePanelOpen: boolean;
  openDialog: (name: DialogName) => void;
  closeDialog: () => void;
  setFilePanelOpen: (open: boolean) => void;
}

export const useUi = create<UiState>()((set) => ({
  dialog: null,
  filePanelOpen: false,
  openDialog: (name) => set({ dialog: name }),
  closeDialog: () => set({ dialog: null }),
  setFilePanelOpen: (open) => set({ filePanelOpen: open }),
}));
