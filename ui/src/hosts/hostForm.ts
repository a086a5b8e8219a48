// The host editor's form: how it starts for a new or an existing host, the checks
// before saving, and the save_host input it becomes.

import type { AuthType, HostInput, HostRecord, ProxyType } from './types';

export interface HostForm {
  alias: string;
  address: string;
  port: string;
  username: string;
  authType: AuthType;
  password: string;
  keyPath: string;
  keyPassphrase: string;
  groupId: number | null;
  term: string;
  encoding: string;
  startupCommand: string;
  jumpHostId: number | null;
  proxyType: ProxyType;
  proxyHost: string;
  proxyPort: string;
  proxyUsername: string;
  proxyPassword: string;
  tagIds: number[];
  note: string;
}

export const ENCODINGS = [
  { value: 'utf-8', label: 'UTF-8' },
  { value: 'gbk', label: 'GBK（简体中文）' },
  { value: 'big5', label: 'Big5（繁体中文）' },
] as const;

export function newHostForm(defaultPort: number, groupId: number | null): HostForm {
  return {
    alias: '',
    address: '',
    port: String(defaultPort),
    username: '',
    authType: 'password',
    password: '',
    keyPath: '',
    keyPassphrase: '',
    groupId,
    term: '',
    encoding: 'utf-8',
    startupCommand: '',
    jumpHostId: null,
    proxyType: 'none',
    proxyHost: '',
    proxyPort: '',
    proxyUsername: '',
    proxyPassword: '',
    tagIds: [],
    note: '',
  };
}

// Secrets start empty: the stored ones stay unless something is typed.
export function hostToForm(host: HostRecord): HostForm {
  const encoding = host.encoding === '' || host.encoding === 'utf8' ? 'utf-8' : host.encoding;
  return {
    alias: host.alias,
    address: host.address,
    port: String(host.port),
    username: host.username,
    authType: host.authType,
    password: '',
    keyPath: host.keyPath ?? '',
    keyPassphrase: '',
    groupId: host.groupId,
    term: host.term,
    encoding,
    startupCommand: host.startupCommand,
    jumpHostId: host.jumpHostId,
    proxyType: host.proxyType,
    proxyHost: host.proxyHost,
    proxyPort: host.proxyPort === 0 ? '' : String(host.proxyPort),
    proxyUsername: host.proxyUsername,
    proxyPassword: '',
    tagIds: host.tags.map((tag) => tag.id),
    note: host.note,
  };
}

export interface FormProblem {
  field: keyof HostForm;
  text: string;
}

// The first problem, in the order the fields are read, with the field it is about.
export function validateHostForm(form: HostForm): FormProblem | null {
  const problem = (field: keyof HostForm, text: string): FormProblem => ({ field, text });
  if (form.alias.trim() === '') return problem('alias', '别名不能为空');
  if (form.address.trim() === '') return problem('address', '地址不能为空');
  if (form.username.trim() === '') return problem('username', '用户名不能为空');
  if (form.authType === 'key' && form.keyPath.trim() === '') return problem('keyPath', '私钥认证必须选择私钥文件');
  return null;
}

function wholeNumber(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? Math.trunc(value) : null;
}

// A secret typed into a field that was hidden again is not stored.
function secret(text: string, shown: boolean): string | null {
  return !shown || text === '' ? null : text;
}

export function hostFormToInput(form: HostForm, tagIds: readonly number[], defaultPort: number): HostInput {
  const port = wholeNumber(form.port);
  return {
    alias: form.alias,
    address: form.address,
    port: port === null || port === 0 ? defaultPort : port,
    username: form.username,
    authType: form.authType,
    groupId: form.groupId,
    note: form.note,
    keyPath: form.keyPath.trim() === '' ? null : form.keyPath,
    password: secret(form.password, form.authType === 'password'),
    keyPassphrase: secret(form.keyPassphrase, form.authType === 'key'),
    tagIds: [...tagIds],
    proxyType: form.proxyType,
    proxyHost: form.proxyHost,
    proxyPort: wholeNumber(form.proxyPort),
    proxyUsername: form.proxyUsername,
    proxyPassword: secret(form.proxyPassword, form.proxyType !== 'none'),
    jumpHostId: form.jumpHostId,
    term: form.term,
    encoding: form.encoding,
    startupCommand: form.startupCommand,
  };
}
