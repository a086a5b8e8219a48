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

export interface HostRecord {
  id: number;
  alias: string;
  address: string;
  port: number;
  username: string;
  authType: AuthType;
  groupId: number | null;
  note: string;
  keyPath: string | null;
  sortOrder: number;
  createdAt: number;
  lastUsedAt: number | null;
  tags: TagRecord[];
  proxyType: ProxyType;
  proxyHost: string;
  proxyPort: number;
  proxyUsername: string;
  jumpHostId: number | null;
  term: string;
  encoding: string;
  startupCommand: string;
}

// A null secret keeps the one already stored for the host.
export interface HostInput {
  alias: string;
  address: string;
  port: number;
  username: string;
  authType: AuthType;
  groupId: number | null;
  note: string;
  keyPath: string | null;
  password: string | null;
  keyPassphrase: string | null;
  tagIds: number[];
  proxyType: ProxyType;
  proxyHost: string;
  proxyPort: number | null;
  proxyUsername: string;
  proxyPassword: string | null;
  jumpHostId: number | null;
  term: string;
  encoding: string;
  startupCommand: string;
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
