// Back-end events ("forward://auto-start-failed" and the like). listen returns the
// function that stops listening.

import type { EventName, Events } from './commands';
import { connection } from './socket';

export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): () => void {
  return connection().listen(event, (payload) => handler(payload as Events[E]));
}
