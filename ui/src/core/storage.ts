// The browser's local storage, or null where reaching it throws (storage switched off or
// refused for this origin): the caller then keeps its state in memory alone.

export function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
