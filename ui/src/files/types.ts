// What the file panel's commands answer: remote listings, transfers and local listings.

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  // Seconds since 1970; null when the server sent no time.
  modified: number | null;
}

export interface Listing {
  path: string;
  entries: DirEntry[];
}

export type TransferDirection = 'upload' | 'download';

export interface Transfer {
  id: number;
  direction: TransferDirection;
  name: string;
  localPath: string;
  remotePath: string;
  total: number;
  transferred: number;
  // 'running', 'completed', 'cancelled'; anything else is a failure.
  state: string;
  error: string | null;
  cancellable: boolean;
  // A failed transfer whose part files can be continued ("继续传输"), once.
  resumable: boolean;
  // null unless it continues a failed one: then the bytes its checked part files kept.
  resumedFrom: number | null;
  // A part file did not match its source, so its file started again from zero.
  restarted: boolean;
}

export interface LocalListing {
  path: string;
  // null at the root of the file system.
  parent: string | null;
  entries: DirEntry[];
}
