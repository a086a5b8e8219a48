// The window background behind every panel: the user's picture or the theme's artwork.
// While one is on screen the root element says so, and the panels take veil colours.

import { useEffect, useState } from 'react';
import { useSettings } from '../settings';
import { THEME_CHANGE_EVENT, currentTheme, type ResolvedTheme } from '../theme/apply';
import { artworkUrl, backgroundDataUrl } from '../theme/background';
import { backgroundLayer, layerStyle, type Layer } from '../theme/layer';
import './background.css';

function useAppliedTheme(): ResolvedTheme {
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => {
    const follow = (event: Event) => setTheme((event as CustomEvent<ResolvedTheme>).detail);
    window.addEventListener(THEME_CHANGE_EVENT, follow);
    return () => window.removeEventListener(THEME_CHANGE_EVENT, follow);
  }, []);
  return theme;
}

// Names what the layer loads: a stored picture's path or an artwork's theme.
function sourceOf(layer: Layer): string | null {
  if (layer === null) return null;
  return layer.kind === 'picture' ? `picture:${layer.path}` : `artwork:${layer.themeId}`;
}

function load(source: string): Promise<string> {
  const split = source.indexOf(':');
  const name = source.slice(split + 1);
  if (source.slice(0, split) === 'picture') return backgroundDataUrl(name);
  const artwork = artworkUrl(name);
  return artwork ? Promise.resolve(artwork) : Promise.reject(new Error(`no artwork for ${name}`));
}

// The URL once the picture can be drawn; a picture that cannot be read draws nothing.
function usePictureUrl(source: string | null): string | null {
  const [loaded, setLoaded] = useState<{ source: string; url: string } | null>(null);
  useEffect(() => {
    if (source === null) return;
    let live = true;
    load(source).then(
      (url) => live && setLoaded({ source, url }),
      () => live && setLoaded(null),
    );
    return () => {
      live = false;
    };
  }, [source]);
  return loaded !== null && loaded.source === source ? loaded.url : null;
}

export function BackgroundLayer() {
  const theme = useAppliedTheme();
  const image = useSettings((s) => s['terminal.backgroundImage']);
  const opacity = useSettings((s) => s['terminal.backgroundOpacity']);
  const fit = useSettings((s) => s['terminal.backgroundFit']);
  const blur = useSettings((s) => s['terminal.backgroundBlur']);
  const artworkEnabled = useSettings((s) => s['appearance.artworkEnabled']);
  const themeOpacity = useSettings((s) => s['appearance.themeOpacity']);
  const layer = backgroundLayer({ image, opacity, fit, blur, artworkEnabled, themeOpacity }, theme);
  const url = usePictureUrl(sourceOf(layer));
  const shown = layer !== null && url !== null;

  useEffect(() => {
    const root = document.documentElement;
    if (shown) root.dataset.background = 'on';
    else delete root.dataset.background;
  }, [shown]);

  if (!shown) return null;
  return <div className="window-background" data-testid="window-background" aria-hidden="true" style={layerStyle(layer, url)} />;
}
