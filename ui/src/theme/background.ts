// Where the page gets the pictures behind its panels: a stored background through the
// back end (cached), and a theme's artwork bundled with the page.

import { invoke } from '../ipc/invoke';
import { createUrlCache } from './urlCache';

export const backgroundDataUrl = createUrlCache((path) => invoke('terminal_background_data_url', { path }));

// The artwork the build renders from artwork-src/ as "artwork/{themeId}.png", with a
// small copy for the theme grid in "artwork/preview/". A theme whose picture was not
// built has none, so nothing is ever asked for that is not there.
const ARTWORK = import.meta.glob<string>('./artwork/*.png', { eager: true, query: '?url', import: 'default' });
const PREVIEWS = import.meta.glob<string>('./artwork/preview/*.png', { eager: true, query: '?url', import: 'default' });

export function artworkUrl(themeId: string): string | null {
  return ARTWORK[`./artwork/${themeId}.png`] ?? null;
}

export function artworkPreviewUrl(themeId: string): string | null {
  return PREVIEWS[`./artwork/preview/${themeId}.png`] ?? null;
}
