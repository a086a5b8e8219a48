// Only the ipc/ layer touches the socket: every other source reaches the back end through
// invoke, listen and createChannel, never through the socket, its bookkeeping, the wire
// format or the token, and never opens a WebSocket of its own.

import { describe, expect, it } from 'vitest';

const INTERNAL = /^\/src\/ipc\/(socket|connection|protocol|token)(\.tsx?)?$/;
const SPECIFIER = /\b(?:from|import)\s*\(?\s*['"]([^'"]+)['"]/g;
const COMMENT = /\/\*[\s\S]*?\*\/|\/\/.*$/gm;

// `path` is relative to src/; the answer lists what the source must not do.
function offences(path: string, text: string): string[] {
  const code = text.replace(COMMENT, '');
  const found: string[] = [];
  for (const [, spec] of code.matchAll(SPECIFIER)) {
    if (spec && spec.startsWith('.') && INTERNAL.test(new URL(spec, `file:///src/${path}`).pathname)) found.push(spec);
  }
  if (/\bWebSocket\b/.test(code)) found.push('WebSocket');
  return found;
}

// Keyed by path relative to this folder: '../stores/app.ts', and './x.ts' for ipc's own.
const sources = import.meta.glob<string>('../**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

describe('the ipc boundary', () => {
  it('holds for every source outside ipc/', () => {
    const outside = Object.entries(sources)
      .map(([key, text]) => [key.replace(/^\.\.\//, ''), text] as const)
      .filter(([path]) => !path.startsWith('./') && !path.startsWith('ipc/'));
    expect(outside.length).toBeGreaterThan(50);
    const broken = outside.map(([path, text]) => ({ path, found: offences(path, text) })).filter(({ found }) => found.length > 0);
    expect(broken).toEqual([]);
  });

  it.each([
    ['frame/a.ts', "import { invoke } from '../ipc/invoke';", []],
    ['frame/a.ts', "import type { Call } from '../ipc/commands';", []],
    ['frame/a.ts', "import { connection } from '../ipc/socket';", ['../ipc/socket']],
    ['main.tsx', "import { connection } from './ipc/socket';", ['./ipc/socket']],
    ['hosts/deep/a.ts', "import type { Args } from '../../ipc/protocol.ts';", ['../../ipc/protocol.ts']],
    ['frame/a.ts', "export { Connection } from '../ipc/connection';", ['../ipc/connection']],
    ['frame/a.ts', "const t = await import('../ipc/token');", ['../ipc/token']],
    ['frame/a.ts', "import { socket } from './ipc/socket';", []],
    ['frame/a.ts', 'const s = new WebSocket(url);', ['WebSocket']],
    ['frame/a.ts', '// the page has one WebSocket, owned by ipc/', []],
  ])('%s: %s', (path, text, expected) => {
    expect(offences(path, text)).toEqual(expected);
  });
});
