// Where the page gets the pictures behind its panels: a stored background through the
// back end (cached), and a theme's artwork shipped beside the page, loaded once.

import { invoke } from '../ipc/invoke';
import { createUrlCache } from './urlCache';

export const backgroundDataUrl = createUrlCache((path) => invoke('terminal_background_data_url', { path }));

export function artworkUrl(themeId: string): string {
  return `artwork/${themeId}.png`;
}

const loads = new Map<string, Promise<boolean>>();

// Whether the theme's picture loads; asked once per page so a missing file is fetched
// once, not on every render that would show it.
export function artworkLoaded(themeId: string): Promise<boolean> {
  let known = loads.get(themeId);
  if (!known) {
    known = new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(true);
      image.onerror = () => resolve(false);
      image.src = artworkUrl(themeId);
    });
    loads.set(themeId, known);
  }
  return known;
}
