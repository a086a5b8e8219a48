// The data URLs of background pictures the page asked for last: a stored picture is
// read and encoded by the back end, so the few most recently used answers are kept.
// A failed read is not kept, so a picture put back in place loads on the next ask.

export const BACKGROUND_CACHE_SIZE = 3;

export function createUrlCache(load: (path: string) => Promise<string>, size = BACKGROUND_CACHE_SIZE) {
  const entries = new Map<string, Promise<string>>();
  return (path: string): Promise<string> => {
    const known = entries.get(path);
    if (known) {
      entries.delete(path);
      entries.set(path, known);
      return known;
    }
    const answer = load(path);
    entries.set(path, answer);
    answer.catch(() => {
      if (entries.get(path) === answer) entries.delete(path);
    });
    while (entries.size > size) entries.delete(entries.keys().next().value!);
    return answer;
  };
}
