// The JSON shapes of the recorded command history and the saved snippets.

export interface HistoryEntry {
  id: number;
  hostId: number;
  command: string;
  cwd: string;
  createdAt: number;
}

export interface Snippet {
  id: number;
  name: string;
  command: string;
  sortOrder: number;
  createdAt: number;
}
