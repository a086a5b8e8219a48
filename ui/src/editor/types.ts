// The shapes the editor commands exchange with the back end: the opened file, its
// conflict baseline, the metadata of a save and the outcome of a save or restore.

export interface Baseline {
  size: number;
  mtime: number;
  sha256: string;
}

export type Eol = 'lf' | 'crlf' | 'none';

export interface EditorFile {
  path: string;
  encoding: string;
  eol: Eol;
  bom: boolean;
  mixedEol: boolean;
  language: string;
  readOnly: boolean;
  needsElevation: boolean;
  mode: number;
  uid: number | null;
  gid: number | null;
  baseline: Baseline;
  softLimitMode: boolean;
  contentBase64: string;
  warning: string | null;
}

export type Elevation = { mode: 'passwordless' } | { mode: 'password'; password: string };

export interface SaveMeta {
  sessionId: string;
  path: string;
  baseline: Baseline;
  force: boolean;
  elevation: Elevation | null;
}

export type SaveOutcome =
  | { status: 'saved'; baseline: Baseline; backupPath: string | null; modeWarning: string | null }
  | { status: 'conflict'; remoteBase64: string; remoteBaseline: Baseline }
  // A direct save the server refused for lack of rights: nothing was written, and the
  // same save through sudo may succeed.
  | { status: 'needsElevation'; message: string };

export interface AuditEntry {
  id: number;
  hostId: number;
  remotePath: string;
  elevatedMode: string;
  forced: boolean;
  result: string;
  bytes: number;
  createdAt: number;
}
