// The one door from the file panel to the back end: typed by the command map of types.ts.

import { invoke } from '../ipc/invoke';
import type { FileCommands } from './types';

export function call<K extends keyof FileCommands>(name: K, args: FileCommands[K]['args']): Promise<FileCommands[K]['result']> {
  return invoke<FileCommands[K]['result']>(name, args);
}
