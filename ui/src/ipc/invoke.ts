// Runs a back-end command by name. Resolves with its value; rejects with the back end's
// display text, or with the text telling that the connection is gone.

import type { Args } from './protocol';
import { connection } from './socket';

export function invoke<T>(cmd: string, args: Args = {}): Promise<T> {
  return connection().call<T>(cmd, args);
}
