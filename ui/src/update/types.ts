// What the update commands answer and send.

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
  size: number | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
  percent: number | null;
}

export type UpdateKind =
  | 'timeout'
  | 'unreachable'
  | 'blocked'
  | 'http'
  | 'json'
  | 'signature'
  | 'insecure'
  | 'target'
  | 'uptodate'
  | 'network'
  | 'unknown';

export interface UpdateFailure {
  kind: UpdateKind;
  message: string;
}
