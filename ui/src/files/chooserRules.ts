// What the in-page chooser may tick and what it answers.

import { joinLocal } from './paths';
import type { ChooserMode } from './chooser';
import type { DirEntry } from './types';

export function canTick(mode: ChooserMode, entry: DirEntry): boolean {
  if (mode === 'files' || mode === 'file') return !entry.isDir;
  if (mode === 'save') return false;
  return entry.isDir;
}

// The paths to hand back, or null while the choice is not complete. A folder chooser
// with nothing ticked chooses the folder it shows.
export function chosenPaths(mode: ChooserMode, folder: string, ticked: readonly string[], name: string): string[] | null {
  if (mode === 'save') return name.trim() === '' ? null : [joinLocal(folder, name.trim())];
  if (ticked.length > 0) return mode === 'folder' || mode === 'file' ? ticked.slice(0, 1) : [...ticked];
  return mode === 'files' || mode === 'file' ? null : [folder];
}

// Whether a click replaces the ticked entry instead of adding to the ticks.
export const choosesOne = (mode: ChooserMode): boolean => mode === 'folder' || mode === 'file';

// The entries a chooser lists: every folder, and files of the asked extensions.
export function listed(entries: readonly DirEntry[], extensions: readonly string[] | undefined): DirEntry[] {
  if (!extensions) return [...entries];
  return entries.filter((e) => e.isDir || extensions.includes(extensionOf(e.name)));
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase();
}
