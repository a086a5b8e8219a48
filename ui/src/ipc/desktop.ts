// What the desktop host that shows the page answers about itself: the facilities it
// offers, the product information, and the filters of its native file dialogs.

export interface ShellCapabilities {
  window: boolean;
  dialogs: boolean;
  tray: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
  author: string;
  description: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}
