// The JSON shapes the back end's host, group, tag and import commands answer with,
// and the host input that save_host takes.

export interface TagRecord {
  id: number;
  name: string;
  color: string;
}

export interface GroupRecord {
  id: number;
  name: string;
  parentId: number | null;
  sortOrder: number;
}

export type AuthType = 'password' | 'key' | 'agent';
export type ProxyType = 'none' | 'http' | 'socks5';

// The fields a host record and save_host's input share.
interface HostFields {
  alias: string;
  address: string;
  port: number;
  username: string;
  authType: AuthType;
  groupId: number | null;
  note: string;
  keyPath: string | null;
  proxyType: ProxyType;
  proxyHost: string;
  proxyUsername: string;
  jumpHostId: number | null;
  term: string;
  encoding: string;
  startupCommand: string;
}

export interface HostRecord extends HostFields {
  id: number;
  sortOrder: number;
  createdAt: number;
  lastUsedAt: number | null;
  tags: TagRecord[];
  proxyPort: number;
}

// A null secret keeps the one already stored for the host.
export interface HostInput extends HostFields {
  password: string | null;
  keyPassphrase: string | null;
  tagIds: number[];
  proxyPort: number | null;
  proxyPassword: string | null;
}

export interface ImportCandidate {
  alias: string;
  address: string;
  port: number;
  username: string;
  keyPath: string | null;
  jump: string | null;
  note: string;
}

export interface ImportWarning {
  line: number;
  message: string;
}

export interface ImportPreview {
  path: string;
  format: 'sshConfig' | 'json';
  candidates: ImportCandidate[];
  warnings: ImportWarning[];
  duplicates: number;
}

export interface ImportResult {
  imported: number;
  skipped: number;
}
