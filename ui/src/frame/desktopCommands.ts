// What the desktop shell offers the page beyond the product's own commands: the
// arguments and answers of its dialog commands and the events of its window.

export interface FileFilter {
  name: string;
  // Without the dot; "*" for every file.
  extensions: string[];
}

// `dialog_open` answers the chosen paths, or null when the user cancelled.
export interface DialogOpenArgs {
  title: string;
  filters?: FileFilter[];
  directory?: boolean;
  multiple?: boolean;
}
export type DialogOpenResult = string[] | null;

// `dialog_save` answers the chosen path, or null when the user cancelled.
export interface DialogSaveArgs {
  title: string;
  filters?: FileFilter[];
  defaultName?: string | null;
}
export type DialogSaveResult = string | null;

// Sent when the window manager asks to close the window; the page decides between
// hiding to the tray and quitting (its own close button goes the same way).
export const WINDOW_CLOSE_REQUESTED = 'window://close-requested';

// A file drag over the window; positions are physical pixels from the view's top left
// (divide by devicePixelRatio for CSS pixels). Text drags raise no event.
export const DRAG_ENTER = 'window://drag-enter';
export const DRAG_OVER = 'window://drag-over';
export const DRAG_DROP = 'window://drag-drop';
export const DRAG_LEAVE = 'window://drag-leave';

export interface DragPosition {
  x: number;
  y: number;
}
export interface DragDropPayload extends DragPosition {
  paths: string[];
}
