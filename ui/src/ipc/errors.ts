// The text to show for a failure: commands reject with the back end's display text (the
// update commands with an object carrying a message), anything else thrown in the page is
// reduced to its message.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && 'message' in error && typeof error.message === 'string') return error.message;
  return String(error);
}
