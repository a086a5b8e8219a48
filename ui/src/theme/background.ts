// Where the page gets the pictures behind its panels: a stored background through the
// back end (cached), and a theme's artwork bundled with the page.

import { invoke } from '../ipc/invoke';
import { createUrlCache } from './urlCache';

export const backgroundDataUrl = createUrlCache((path) => invoke('terminal_background_data_url', { path }));

// The artwork the build placed in ./artwork as "{themeId}.png". A theme whose picture
// was not built has none, so nothing is ever asked for that is not there.
const ARTWORK = import.meta.glob<string>('./artwork/*.png', { eager: true, query: '?url', import: 'default' });

export function artworkUrl(themeId: string): string | null {
  return ARTWORK[`./artwork/${themeId}.png`] ?? null;
}
