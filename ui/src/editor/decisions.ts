// The small decisions of saving and closing, kept apart from the store so each can be
// read and tested on its own.

import { sameText } from './text';
import type { EditorFile, Elevation } from './types';

export type SaveRoute = 'none' | 'elevate' | 'save';

// What the save button and Mod-S do for a file.
export function saveRoute(meta: Pick<EditorFile, 'readOnly' | 'needsElevation'>): SaveRoute {
  if (meta.readOnly && !meta.needsElevation) return 'none';
  if (!meta.readOnly && meta.needsElevation) return 'elevate';
  return 'save';
}

export function saveDisabled(meta: Pick<EditorFile, 'readOnly' | 'needsElevation'>): boolean {
  return meta.readOnly && !meta.needsElevation;
}

// The chosen elevation, else the password-less one when the file needs it, else none.
export function elevationFor(meta: Pick<EditorFile, 'needsElevation'>, chosen: Elevation | null): Elevation | null {
  if (chosen) return chosen;
  return meta.needsElevation ? { mode: 'passwordless' } : null;
}

// The server refused a direct save because the account may not write there (a root-owned
// file with a write bit for its owner only is reported as writable). Such a refusal is a
// transfer error carrying the SFTP status text.
export function isPermissionRefusal(message: string): boolean {
  return message.startsWith('文件传输错误: ') && /permission denied/i.test(message);
}

// The dialog a failed save leads to: the elevation prompt when only rights were missing
// on a direct save, otherwise the error.
export function afterSaveFailure(message: string, elevation: Elevation | null): 'elevate' | 'error' {
  return elevation === null && isPermissionRefusal(message) ? 'elevate' : 'error';
}

export function closeNeedsConfirm(tab: { text: string; savedText: string }): boolean {
  return !sameText(tab.text, tab.savedText);
}

// The first lines of the remote text, shown in the conflict dialog.
export function firstLines(text: string, count = 30): string {
  return text.split(/\r\n|\r|\n/).slice(0, count).join('\n');
}
