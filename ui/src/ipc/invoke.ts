// Runs a back-end command by name. Resolves with its value; rejects with the back end's
// display text, or with the text telling that the connection is gone.

import type { ArgsParam, CommandName, ResultOf } from './commands';
import { connection } from './socket';

export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<ResultOf<K>> {
  return connection().call<ResultOf<K>>(cmd, args[0] ?? {});
}

// Opens the page's socket now; the first call would otherwise open it.
export function connect(): void {
  connection();
}
