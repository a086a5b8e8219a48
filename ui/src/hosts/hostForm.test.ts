// The host editor's form: checks in field order, the port fallback, secrets that stay
// stored unless typed, and the form an existing host opens with.

import { describe, expect, it } from 'vitest';
import { hostRecord } from './fixtures';
import { hostFormToInput, hostToForm, newHostForm, validateHostForm, type HostForm } from './hostForm';

const filled: HostForm = { ...newHostForm(22, null), alias: 'web', address: '10.0.0.5', username: 'root' };

describe('validateHostForm', () => {
  it.each([
    { name: 'complete', form: filled, problem: null },
    { name: 'blank alias first', form: { ...filled, alias: '  ', address: '', username: '' }, problem: { field: 'alias', text: '别名不能为空' } },
    { name: 'blank address', form: { ...filled, address: ' \t', username: '' }, problem: { field: 'address', text: '地址不能为空' } },
    { name: 'blank user', form: { ...filled, username: ' ' }, problem: { field: 'username', text: '用户名不能为空' } },
    { name: 'key without a file', form: { ...filled, authType: 'key' as const, keyPath: ' ' }, problem: { field: 'keyPath', text: '私钥认证必须选择私钥文件' } },
    { name: 'key with a file', form: { ...filled, authType: 'key' as const, keyPath: '~/.ssh/id_ed25519' }, problem: null },
    { name: 'agent needs no secret', form: { ...filled, authType: 'agent' as const }, problem: null },
  ])('$name', ({ form, problem }) => {
    expect(validateHostForm(form)).toEqual(problem);
  });
});

describe('hostFormToInput', () => {
  it.each([
    { port: '', expected: 2222 },
    { port: '0', expected: 2222 },
    { port: 'abc', expected: 2222 },
    { port: '2200', expected: 2200 },
  ])('port "$port" becomes $expected', ({ port, expected }) => {
    expect(hostFormToInput({ ...filled, port }, [], 2222).port).toBe(expected);
  });

  it('sends null for untyped secrets and for secrets of hidden fields', () => {
    const typed = { ...filled, password: 'pw', keyPassphrase: 'kp', proxyPassword: 'pp' };
    const cases = [
      { form: filled, expected: [null, null, null] },
      { form: typed, expected: ['pw', null, null] },
      { form: { ...typed, authType: 'key' as const, proxyType: 'socks5' as const }, expected: [null, 'kp', 'pp'] },
    ];
    for (const { form, expected } of cases) {
      const input = hostFormToInput(form, [], 22);
      expect([input.password, input.keyPassphrase, input.proxyPassword]).toEqual(expected);
    }
  });

  it('writes every key of the input with empty proxy port and key path as null', () => {
    const input = hostFormToInput({ ...filled, tagIds: [9] }, [3, 4], 22);
    expect(Object.keys(input)).toHaveLength(20);
    expect(input).toMatchObject({ keyPath: null, proxyPort: null, tagIds: [3, 4], groupId: null, jumpHostId: null });
  });
});

describe('hostToForm', () => {
  it('opens with the stored values, no secrets, empty proxy port and UTF-8 for an empty encoding', () => {
    const host = hostRecord(7, {
      alias: 'db', encoding: '', proxyPort: 0, keyPath: '/k', authType: 'key', tags: [{ id: 3, name: 'prod', color: '#fff' }],
    });
    const form = hostToForm(host);
    expect(form).toMatchObject({ alias: 'db', port: '22', encoding: 'utf-8', proxyPort: '', keyPath: '/k', tagIds: [3] });
    expect([form.password, form.keyPassphrase, form.proxyPassword]).toEqual(['', '', '']);
    expect(hostToForm(hostRecord(8, { proxyPort: 1080, encoding: 'gbk' }))).toMatchObject({ proxyPort: '1080', encoding: 'gbk' });
  });

  it('starts a new host from the default port and the group it was opened from', () => {
    expect(newHostForm(2022, 5)).toMatchObject({ port: '2022', groupId: 5, authType: 'password', encoding: 'utf-8', proxyType: 'none' });
  });
});
