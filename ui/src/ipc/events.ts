// Back-end events ("forward://auto-start-failed" and the like). listen returns the
// function that stops listening.

import { connection } from './socket';

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return connection().listen(event, (payload) => handler(payload as T));
}
