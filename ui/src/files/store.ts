// The file panel's state: the shown folder of the active session, its selection, sort and
// filter, and the transfers with their measured speeds. Listings answer in any order; only
// the latest request may replace what is shown.

import { create } from 'zustand';
import { toast } from '../stores/toasts';
import { invoke } from '../ipc/invoke';
import { clickRow, keptSelection, type ClickKeys } from './selection';
import { nextSort, type SortDir, type SortKey } from './sorting';
import { createResumeStore } from './resumeStore';
import { measure, newlyCompleted, type Measured } from './transfers';
import type { DirEntry } from './types';

export interface FilesState {
  sessionId: string | null;
  path: string;
  entries: DirEntry[];
  loading: boolean;
  selected: ReadonlySet<string>;
  anchor: string | null;
  // The user left the terminal's folder by breadcrumb, double click, "上级目录" or menu.
  handNavigated: boolean;
  sortKey: SortKey;
  sortDir: SortDir;
  filter: string;
  transfers: Measured[];
  seenCompleted: ReadonlySet<number>;
}

export const useFiles = create<FilesState>()(() => ({
  sessionId: null,
  path: '.',
  entries: [],
  loading: false,
  selected: new Set<string>(),
  anchor: null,
  handNavigated: false,
  sortKey: 'name',
  sortDir: 'asc',
  filter: '',
  transfers: [],
  seenCompleted: new Set<number>(),
}));

let listSerial = 0;
let lastRequested: string | null = null;

// The folder of the latest listing request, answered or not.
export function requestedPath(): string | null {
  return lastRequested;
}

export async function listFolder(sessionId: string, path: string, hand: boolean): Promise<void> {
  const serial = ++listSerial;
  lastRequested = path;
  useFiles.setState({ sessionId, loading: true, handNavigated: hand });
  try {
    const listing = await invoke('sftp_list', { sessionId, path });
    if (serial !== listSerial) return;
    const shown = useFiles.getState();
    const kept = keptSelection(shown, shown.path === listing.path, listing.entries.map((e) => e.path));
    useFiles.setState({ path: listing.path, entries: listing.entries, ...kept, loading: false });
  } catch (error) {
    if (serial !== listSerial) return;
    useFiles.setState({ loading: false });
    toast.error(error);
  }
}

// Lists the shown folder again without touching the hand-navigation flag.
export function relist(): Promise<void> {
  const { sessionId, path, handNavigated } = useFiles.getState();
  return sessionId ? listFolder(sessionId, path, handNavigated) : Promise.resolve();
}

// Forgets the shown folder when the panel's session goes away.
export function resetFolder(sessionId: string | null): void {
  listSerial += 1;
  lastRequested = null;
  useFiles.setState({ sessionId, path: '.', entries: [], loading: false, selected: new Set(), anchor: null });
}

export function navigate(path: string, clearFilter = false): Promise<void> {
  const { sessionId } = useFiles.getState();
  if (clearFilter) useFiles.setState({ filter: '' });
  return sessionId ? listFolder(sessionId, path, true) : Promise.resolve();
}

export function clickEntry(order: readonly string[], path: string, keys: ClickKeys): void {
  const { selected, anchor } = useFiles.getState();
  useFiles.setState(clickRow({ selected, anchor }, order, path, keys));
}

export function selectOnly(path: string): void {
  useFiles.setState({ selected: new Set([path]), anchor: path });
}

export function clearSelection(): void {
  useFiles.setState({ selected: new Set(), anchor: null });
}

export function chooseSort(key: SortKey): void {
  const { sortKey, sortDir } = useFiles.getState();
  const next = nextSort(key, sortKey, sortDir);
  useFiles.setState({ sortKey: next.key, sortDir: next.dir });
}

export function selectedEntries(): DirEntry[] {
  const { entries, selected } = useFiles.getState();
  return entries.filter((e) => selected.has(e.path));
}

// One poll of the transfer list. A failing poll is forgotten; the next one tries again.
// Returns the ids that completed since the last poll, for one re-listing each.
export async function pollTransfers(now: () => number = Date.now): Promise<number[]> {
  let list;
  try {
    list = await invoke('list_transfers', {});
  } catch {
    return [];
  }
  const { transfers, seenCompleted } = useFiles.getState();
  const before = new Map(transfers.map((t) => [t.id, t]));
  const done = newlyCompleted(seenCompleted, list);
  const at = now();
  useFiles.setState({
    transfers: list.map((t) => measure(before.get(t.id), t, at)),
    seenCompleted: done.length ? new Set([...seenCompleted, ...done]) : seenCompleted,
  });
  return done;
}

export function cancelTransfer(id: number): void {
  invoke('cancel_transfer', { id }).catch(() => {});
}

export const useResume = createResumeStore({ call: invoke, reportError: toast.error, refresh: () => pollTransfers() });
