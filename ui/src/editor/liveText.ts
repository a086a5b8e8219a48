// Edits the code editor has not handed to the tab store yet. Turning a large document
// into one string costs milliseconds, too much for every keystroke: a burst of typing
// hands its text over once it pauses, and at once before anything reads the tab's text
// (a save, a close, the page going away).

const pending = new Map<string, () => void>();

export function holdText(tabId: string, handOver: () => void): void {
  pending.set(tabId, handOver);
}

export function dropText(tabId: string): void {
  pending.delete(tabId);
}

export function flushText(): void {
  const waiting = [...pending.values()];
  pending.clear();
  for (const handOver of waiting) handOver();
}
