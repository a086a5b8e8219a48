// A file as editor_open answers it, for the editor's tests.

import { bytesToBase64 } from '../core/base64';
import type { EditorFile } from './types';

export function openedFile(path: string, content: string, over: Partial<EditorFile> = {}): EditorFile {
  return {
    path,
    encoding: 'utf-8',
    eol: 'lf',
    bom: false,
    mixedEol: false,
    language: 'plaintext',
    readOnly: false,
    needsElevation: false,
    mode: 0o100644,
    uid: 0,
    gid: 0,
    baseline: { size: content.length, mtime: 1700000000, sha256: 'a'.repeat(64) },
    softLimitMode: false,
    contentBase64: bytesToBase64(new TextEncoder().encode(content)),
    warning: null,
    ...over,
  };
}
