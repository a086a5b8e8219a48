// Commands whose main argument is a file's bytes: the bytes go as the raw body of
// POST /ipc/<command> and the other arguments as Base64 JSON in the "x-vorpex-meta"
// header. Resolves with the typed result; rejects with the back end's display text.

import { bytesToBase64 } from '../core/base64';
import type { SaveMeta, SaveOutcome } from '../editor/types';
import { CLOSED_TEXT } from './connection';
import { NO_TOKEN_TEXT, bridgeToken } from './socket';

export interface RawCommands {
  editor_save: { meta: SaveMeta; result: SaveOutcome };
}

export interface RawDeps {
  token: () => string | null;
  fetch: (url: string, init: RequestInit) => Promise<Response>;
}

const DEFAULT_DEPS: RawDeps = { token: bridgeToken, fetch: (url, init) => fetch(url, init) };

export function metaHeader(meta: unknown): string {
  return bytesToBase64(new TextEncoder().encode(JSON.stringify(meta)));
}

// A refusal's body is the display text as a JSON string; the bridge's own refusals
// (too large, unauthorized) may be plain text.
async function refusalText(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === 'string') return value;
  } catch {
    // Not JSON: shown as it came.
  }
  return text || `HTTP ${response.status}`;
}

export async function rawCall<K extends keyof RawCommands>(
  cmd: K,
  meta: RawCommands[K]['meta'],
  body: Uint8Array,
  deps: RawDeps = DEFAULT_DEPS,
): Promise<RawCommands[K]['result']> {
  const token = deps.token();
  if (!token) throw NO_TOKEN_TEXT;
  let response: Response;
  try {
    response = await deps.fetch(`/ipc/${cmd}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/octet-stream', 'x-vorpex-meta': metaHeader(meta) },
      body: body as Uint8Array<ArrayBuffer>,
    });
  } catch {
    throw CLOSED_TEXT;
  }
  if (!response.ok) throw await refusalText(response);
  return (await response.json()) as RawCommands[K]['result'];
}
