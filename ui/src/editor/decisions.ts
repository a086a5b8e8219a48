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

// Where a save the server refused for lack of rights leads: the elevation prompt after a
// direct save; after an elevated one, asking again would loop, so the error is shown.
export function afterRefusal(elevation: Elevation | null): 'elevate' | 'error' {
  return elevation === null ? 'elevate' : 'error';
}

export function closeNeedsConfirm(tab: { text: string; savedText: string }): boolean {
  return !sameText(tab.text, tab.savedText);
}

// The first lines of the remote text, shown in the conflict dialog.
export function firstLines(text: string, count = 30): string {
  return text.split(/\r\n|\r|\n/).slice(0, count).join('\n');
}
