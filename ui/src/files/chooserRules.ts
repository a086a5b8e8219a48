// What the in-page chooser may tick and what it answers.

import { joinLocal } from './paths';
import type { ChooserMode } from './chooser';
import type { DirEntry } from './types';

export function canTick(mode: ChooserMode, entry: DirEntry): boolean {
  if (mode === 'files') return !entry.isDir;
  if (mode === 'save') return false;
  return entry.isDir;
}

// The paths to hand back, or null while the choice is not complete. A folder chooser
// with nothing ticked chooses the folder it shows.
export function chosenPaths(mode: ChooserMode, folder: string, ticked: readonly string[], name: string): string[] | null {
  if (mode === 'save') return name.trim() === '' ? null : [joinLocal(folder, name.trim())];
  if (ticked.length > 0) return mode === 'folder' ? ticked.slice(0, 1) : [...ticked];
  return mode === 'files' ? null : [folder];
}
