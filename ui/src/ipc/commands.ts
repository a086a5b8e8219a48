// Every back-end command the page calls, with the arguments it takes and the value it
// answers with, and every event the page listens to. invoke and the stores' injected
// call functions are typed by this map, so a wrong name, argument or use of a result
// fails the type check. A new command is one entry in its area's group.

import type { HistoryEntry, Snippet } from '../dialogs/types';
import type { AuditEntry, Baseline, EditorFile, SaveOutcome } from '../editor/types';
import type { DropPoint } from '../files/drop';
import type { LocalListing, Listing, Transfer } from '../files/types';
import type { Mount } from '../frame/format';
import type { HostMetrics, NetStats } from '../frame/types';
import type { GroupRecord, HostInput, HostRecord, ImportPreview, ImportResult, TagRecord } from '../hosts/types';
import type { RecordingChunk, RecordingFile, RecordingStopped } from '../recordings/types';
import type { KnownHost } from '../settings/dialog/types';
import type { ForwardKind, ForwardRule, RunningForward } from '../terminal/forwards';
import type { ConnectResult } from '../terminal/types';
import type { UpdateInfo, UpdateProgress } from '../update/types';
import type { AppInfo, FileFilter, ShellCapabilities } from './desktop';

// The arguments of a command that takes none.
export type NoArgs = Record<string, never>;

export interface Commands {
  // Product facts, quitting and the clipboard.
  app_info: { args: NoArgs; result: AppInfo };
  exit_app: { args: NoArgs; result: null };
  tray_available: { args: NoArgs; result: boolean };
  update_enabled: { args: NoArgs; result: boolean };
  // Rejected with {kind, message} (UpdateFailure), not a text.
  check_update: { args: NoArgs; result: UpdateInfo | null };
  download_update: { args: NoArgs; result: null };
  apply_update: { args: NoArgs; result: null };
  read_clipboard_text: { args: NoArgs; result: string | null };
  shell_capabilities: { args: NoArgs; result: ShellCapabilities };

  // The desktop host's window and native file dialogs.
  window_minimize: { args: NoArgs; result: null };
  window_toggle_maximize: { args: NoArgs; result: null };
  window_is_maximized: { args: NoArgs; result: boolean };
  window_start_drag: { args: NoArgs; result: null };
  window_close: { args: NoArgs; result: null };
  window_hide: { args: NoArgs; result: null };
  dialog_open: { args: { title: string; filters: FileFilter[]; directory: boolean; multiple: boolean }; result: string[] | null };
  dialog_save: { args: { title: string; filters: FileFilter[]; defaultName: string | null }; result: string | null };

  // The host library: hosts, groups, tags, import and export.
  list_hosts: { args: { search: string | null }; result: HostRecord[] };
  get_host: { args: { id: number }; result: HostRecord | null };
  save_host: { args: { input: HostInput; id: number | null }; result: number };
  delete_host: { args: { id: number }; result: null };
  duplicate_host: { args: { id: number }; result: HostRecord };
  list_recent_hosts: { args: { limit: number | null }; result: HostRecord[] };
  reorder_hosts: { args: { groupId: number | null; ids: number[] }; result: null };
  list_groups: { args: NoArgs; result: GroupRecord[] };
  create_group: { args: { name: string; parentId: number | null }; result: number };
  rename_group: { args: { id: number; name: string }; result: null };
  delete_group: { args: { id: number }; result: null };
  reorder_groups: { args: { ids: number[] }; result: null };
  list_tags: { args: NoArgs; result: TagRecord[] };
  upsert_tag: { args: { name: string; color: string }; result: TagRecord };
  preview_host_import: { args: { path: string }; result: ImportPreview };
  import_hosts: { args: { path: string }; result: ImportResult };
  export_hosts: { args: { path: string; format: 'json' | 'sshConfig' }; result: number };

  // Settings, command history, snippets and trusted host keys.
  get_setting: { args: { key: string }; result: string | null };
  set_setting: { args: { key: string; value: string }; result: null };
  get_all_settings: { args: NoArgs; result: Record<string, unknown> };
  delete_setting: { args: { key: string }; result: null };
  list_snippets: { args: NoArgs; result: Snippet[] };
  save_snippet: { args: { id: number | null; name: string; command: string }; result: number };
  delete_snippet: { args: { id: number }; result: null };
  record_command: { args: { hostId: number; command: string; cwd: string | null }; result: number };
  list_command_history: { args: { hostId: number | null; query: string | null; limit: number | null }; result: HistoryEntry[] };
  clear_command_history: { args: { hostId: number | null }; result: null };
  trust_host_key: { args: { host: string; port: number; algo: string; fingerprint: string }; result: null };
  list_known_hosts: { args: NoArgs; result: KnownHost[] };
  delete_known_host: { args: { id: number }; result: null };

  // Window background pictures copied into the data folder.
  save_terminal_background: { args: { sourcePath: string }; result: string };
  delete_terminal_background: { args: { path: string }; result: null };
  terminal_background_exists: { args: { path: string }; result: boolean };
  terminal_background_data_url: { args: { path: string }; result: string };

  // A terminal session: connecting over a channel, input, size and the status bar's reads.
  connect_host: { args: { hostId: number; sessionId: string; channel: number }; result: ConnectResult };
  disconnect_host: { args: { sessionId: string }; result: null };
  terminal_write: { args: { sessionId: string; data: number[] }; result: null };
  terminal_resize: { args: { sessionId: string; cols: number; rows: number }; result: null };
  session_enable_cwd_tracking: { args: { sessionId: string }; result: null };
  session_current_user: { args: { sessionId: string }; result: string };
  session_disk_usage: { args: { sessionId: string }; result: Mount[] };
  session_net_stats: { args: { sessionId: string }; result: NetStats };
  session_host_metrics: { args: { sessionId: string }; result: HostMetrics };

  // Session recordings: a session's switch and the recordings folder.
  recording_start: { args: { sessionId: string }; result: { name: string } };
  recording_stop: { args: { sessionId: string }; result: null };
  list_recordings: { args: NoArgs; result: RecordingFile[] };
  read_recording: { args: { name: string; offset: number }; result: RecordingChunk };
  export_recording: { args: { name: string; path: string }; result: null };
  delete_recording: { args: { name: string }; result: null };

  // Remote files: browsing, background transfers, and the local folders the page's own
  // chooser lists when there is no native dialog (an empty or absent path is the home).
  sftp_list: { args: { sessionId: string; path: string }; result: Listing };
  sftp_mkdir: { args: { sessionId: string; path: string }; result: null };
  sftp_touch: { args: { sessionId: string; path: string }; result: null };
  sftp_remove: { args: { sessionId: string; path: string; isDir: boolean }; result: null };
  sftp_rename: { args: { sessionId: string; fromPath: string; toPath: string }; result: null };
  sftp_upload: { args: { sessionId: string; localPath: string; remotePath: string }; result: number };
  sftp_download: { args: { sessionId: string; remotePath: string; localPath: string }; result: number };
  list_transfers: { args: NoArgs; result: Transfer[] };
  cancel_transfer: { args: { id: number }; result: boolean };
  // The id of the new transfer that continues the failed one.
  resume_transfer: { args: { id: number }; result: number };
  local_list_dir: { args: { path?: string }; result: LocalListing };

  // Port forwards: the host's saved rules and the session's running listeners.
  list_forwards: { args: { hostId: number }; result: ForwardRule[] };
  save_forward: { args: { hostId: number; forward: ForwardRule }; result: number };
  delete_forward: { args: { id: number }; result: null };
  // `kind` absent: a local forward. A dynamic one ignores the remote end.
  forward_start: { args: { sessionId: string; localPort: number; remoteHost: string; remotePort: number; kind?: ForwardKind }; result: null };
  forward_stop: { args: { sessionId: string; localPort: number; kind?: ForwardKind; remotePort?: number }; result: null };
  forward_list: { args: { sessionId: string }; result: RunningForward[] };

  // The remote editor. Saving sends the file's bytes as a raw body (rawCall.ts).
  editor_open: { args: { sessionId: string; path: string }; result: EditorFile };
  editor_list_backups: { args: { sessionId: string; path: string }; result: string[] };
  editor_restore: {
    args: { sessionId: string; path: string; backupPath: string; baseline: Baseline | null; force: boolean };
    result: SaveOutcome;
  };
  editor_audit_list: { args: { hostId: number | null; limit: number | null }; result: AuditEntry[] };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];

// A command whose arguments are all optional may be called without them.
export type ArgsParam<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// What invoke is, and what a store takes in its place in tests.
export type Call = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<ResultOf<K>>;

export interface Events {
  // Checked where it is read: the failures' list may be missing or partly malformed.
  'forward://auto-start-failed': unknown;
  // A session's recording stopped by itself (its size cap, or a failed write).
  'recording://stopped': RecordingStopped;
  // Sent by the desktop host when the window manager asks to close the window.
  'window://close-requested': null;
  // Files dragged from the system over the window, positions in physical pixels.
  'window://drag-enter': DropPoint;
  'window://drag-over': DropPoint;
  'window://drag-drop': DropPoint & { paths: string[] };
  'window://drag-leave': DropPoint;
  // While an update downloads, per received chunk.
  'update://progress': UpdateProgress;
  // A check the user asked for outside the page (the desktop host's menu).
  'update://check': null;
}

export type EventName = keyof Events;
