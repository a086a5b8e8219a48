// The shapes of the commands the file panel drives, keyed by command name, so that they
// can join the page's typed command map.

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
}

export interface LocalListing {
  path: string;
  // null at the root of the file system.
  parent: string | null;
  entries: DirEntry[];
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileCommands {
  sftp_list: { args: { sessionId: string; path: string }; result: Listing };
  sftp_mkdir: { args: { sessionId: string; path: string }; result: null };
  sftp_touch: { args: { sessionId: string; path: string }; result: null };
  sftp_remove: { args: { sessionId: string; path: string; isDir: boolean }; result: null };
  sftp_rename: { args: { sessionId: string; fromPath: string; toPath: string }; result: null };
  sftp_upload: { args: { sessionId: string; localPath: string; remotePath: string }; result: number };
  sftp_download: { args: { sessionId: string; remotePath: string; localPath: string }; result: number };
  list_transfers: { args: Record<string, never>; result: Transfer[] };
  cancel_transfer: { args: { id: number }; result: boolean };
  session_enable_cwd_tracking: { args: { sessionId: string }; result: null };
  // Empty or absent path: the user's home folder.
  local_list_dir: { args: { path?: string }; result: LocalListing };
  dialog_open: { args: { title: string; filters: FileFilter[]; directory: boolean; multiple: boolean }; result: string[] | null };
  dialog_save: { args: { title: string; filters: FileFilter[]; defaultName: string }; result: string | null };
}
