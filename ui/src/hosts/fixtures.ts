// Records for the sidebar's tests: a host with every key, overridable.

import type { GroupRecord, HostRecord } from './types';

export function hostRecord(id: number, fields: Partial<HostRecord> = {}): HostRecord {
  return {
    id, alias: `h${id}`, address: `10.0.0.${id}`, port: 22, username: 'root', authType: 'agent', groupId: null, note: '',
    keyPath: null, sortOrder: 0, createdAt: 0, lastUsedAt: null, tags: [], proxyType: 'none', proxyHost: '',
    proxyPort: 0, proxyUsername: '', jumpHostId: null, term: '', encoding: 'utf-8', startupCommand: '',
    ...fields,
  };
}

export function groupRecord(id: number, name = `g${id}`): GroupRecord {
  return { id, name, parentId: null, sortOrder: 0 };
}
