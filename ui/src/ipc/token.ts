// The bridge token: handed to the page once in the URL fragment, then kept in this tab's
// sessionStorage (bound to this exact origin and port) and removed from the address bar.

export const TOKEN_KEY = 'vorpex.token';

export interface TokenPlace {
  location: Pick<Location, 'hash' | 'pathname' | 'search'>;
  sessionStorage: Pick<Storage, 'getItem' | 'setItem'>;
  history: Pick<History, 'state' | 'replaceState'>;
}

export function takeToken(place: TokenPlace = window): string | null {
  const fromUrl = new URLSearchParams(place.location.hash.replace(/^#/, '')).get('token');
  if (!fromUrl) return place.sessionStorage.getItem(TOKEN_KEY);
  try {
    place.sessionStorage.setItem(TOKEN_KEY, fromUrl);
  } catch (error) {
    // Storage may be switched off; this load still works, only a reload will not.
    console.error('ipc: the token could not be kept for reloads', error);
  }
  place.history.replaceState(place.history.state, '', place.location.pathname + place.location.search);
  return fromUrl;
}
