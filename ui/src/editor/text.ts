// The file's text and its bytes: decoding the opened content, and turning the edited
// text back into bytes with the file's own line endings and byte-order mark.

import { base64ToBytes } from '../core/base64';
import type { Eol } from './types';

const BOM = [0xef, 0xbb, 0xbf];

// The back end has checked that the bytes are UTF-8; a leading byte-order mark is dropped
// here and put back when saving.
export function decodeContent(base64: string): string {
  return new TextDecoder('utf-8').decode(base64ToBytes(base64));
}

export function toLf(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

// Every line break becomes the file's majority convention; a file without any break
// keeps the LF the user typed.
export function toSaveBytes(text: string, eol: Eol, bom: boolean): Uint8Array {
  const lf = toLf(text);
  const body = new TextEncoder().encode(eol === 'crlf' ? lf.replace(/\n/g, '\r\n') : lf);
  if (!bom) return body;
  const out = new Uint8Array(body.length + BOM.length);
  out.set(BOM);
  out.set(body, BOM.length);
  return out;
}

// Text that differs from the saved one only in its line breaks saves to the same bytes.
export function sameText(a: string, b: string): boolean {
  return a === b || toLf(a) === toLf(b);
}

export function nameFromPath(path: string): string {
  const slash = path.lastIndexOf('/');
  const name = slash < 0 ? path : path.slice(slash + 1);
  return name === '' ? path : name;
}
