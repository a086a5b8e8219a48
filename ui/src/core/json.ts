// Reading JSON that comes from outside the page's own code (the back end, local storage):
// an object whose fields the reader then checks one by one, or nothing.

export type JsonRecord = Record<string, unknown>;

export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The object the text holds, or null for text that is not JSON or not an object.
export function parseRecord(text: string): JsonRecord | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  return isRecord(data) ? data : null;
}
