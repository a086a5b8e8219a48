// Where the page takes its token from, and that the fragment leaves the address bar.

import { describe, expect, it, vi } from 'vitest';
import { TOKEN_KEY, takeToken } from './token';

function place(hash: string, stored: string | null, storageWorks = true) {
  const storage = new Map<string, string>(stored === null ? [] : [[TOKEN_KEY, stored]]);
  const urls: string[] = [];
  return {
    urls,
    storage,
    place: {
      location: { hash, pathname: '/', search: '?x=1' },
      sessionStorage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => {
          if (!storageWorks) throw new Error('quota');
          storage.set(k, v);
        },
      },
      history: { state: null, replaceState: (_s: unknown, _t: string, url?: string | URL | null) => void urls.push(String(url)) },
    },
  };
}

describe('takeToken', () => {
  const cases = [
    { name: 'fragment wins and is kept', hash: '#token=abc', stored: 'old', token: 'abc', kept: 'abc', stripped: true },
    { name: 'reload reads the kept one', hash: '', stored: 'abc', token: 'abc', kept: 'abc', stripped: false },
    { name: 'fragment without a token', hash: '#other=1', stored: 'abc', token: 'abc', kept: 'abc', stripped: false },
    { name: 'nothing anywhere', hash: '', stored: null, token: null, kept: undefined, stripped: false },
    { name: 'token among other keys', hash: '#a=1&token=f00d', stored: null, token: 'f00d', kept: 'f00d', stripped: true },
  ];
  it.each(cases)('$name', ({ hash, stored, token, kept, stripped }) => {
    const t = place(hash, stored);
    expect(takeToken(t.place)).toBe(token);
    expect(t.storage.get(TOKEN_KEY)).toBe(kept);
    expect(t.urls).toEqual(stripped ? ['/?x=1'] : []);
  });

  it('still uses and strips the fragment when storage refuses it', () => {
    const t = place('#token=abc', null, false);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(takeToken(t.place)).toBe('abc');
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
    expect(t.urls).toEqual(['/?x=1']);
  });
});
