// The seam between the frame and the terminal views: a view registers how to write to
// its session while it lives, and the frame writes to the active tab's terminal through
// it. With no live terminal for the active tab nothing is written.

import { useTabs } from '../stores/tabs';

type Writer = (text: string) => Promise<void>;

const writers = new Map<string, Writer>();

// Returns the function that takes the registration back.
export function registerTerminal(sessionId: string, write: Writer): () => void {
  writers.set(sessionId, write);
  return () => {
    if (writers.get(sessionId) === write) writers.delete(sessionId);
  };
}

// Resolves false when the active tab has no live terminal; rejects with the write's error.
export async function writeToActiveTerminal(text: string): Promise<boolean> {
  const activeId = useTabs.getState().activeId;
  const write = activeId ? writers.get(activeId) : undefined;
  if (!write) return false;
  await write(text);
  return true;
}
