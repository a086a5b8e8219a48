// What the window background layer draws: the user's picture with its own opacity, fit
// and blur; else the theme's artwork when enabled and the theme has one, at its
// per-theme opacity; else nothing. And how a drawn picture is styled.

import type { ResolvedTheme } from './apply';
import { parseThemeOpacity } from './opacity';

export type Fit = 'cover' | 'contain' | 'tile';

export type Layer =
  | { kind: 'picture'; path: string; opacity: number; fit: Fit; blur: number }
  | { kind: 'artwork'; themeId: string; opacity: number }
  | null;

export interface LayerInput {
  image: string;
  opacity: number;
  fit: string;
  blur: number;
  artworkEnabled: boolean;
  themeOpacity: string;
}

export function backgroundLayer(input: LayerInput, theme: Pick<ResolvedTheme, 'id' | 'family' | 'mode' | 'artwork'>): Layer {
  const path = input.image.trim();
  if (path !== '') {
    const fit: Fit = input.fit === 'contain' || input.fit === 'tile' ? input.fit : 'cover';
    return { kind: 'picture', path, opacity: input.opacity, fit, blur: Math.max(0, input.blur) };
  }
  if (!input.artworkEnabled || !theme.artwork) return null;
  const override = parseThemeOpacity(input.themeOpacity)[`${theme.family}:${theme.mode}`];
  return { kind: 'artwork', themeId: theme.id, opacity: override?.artwork ?? 1 };
}

export interface LayerStyle {
  backgroundImage: string;
  backgroundSize: string;
  backgroundRepeat: string;
  backgroundPosition: string;
  opacity: number;
  filter?: string;
  transform?: string;
}

const FITS: Record<Fit, Pick<LayerStyle, 'backgroundSize' | 'backgroundRepeat'>> = {
  cover: { backgroundSize: 'cover', backgroundRepeat: 'no-repeat' },
  contain: { backgroundSize: 'contain', backgroundRepeat: 'no-repeat' },
  tile: { backgroundSize: 'auto', backgroundRepeat: 'repeat' },
};

// A blurred picture is scaled up a little so that its soft edges stay outside the window.
export function layerStyle(layer: NonNullable<Layer>, url: string): LayerStyle {
  const fit = layer.kind === 'picture' ? layer.fit : 'cover';
  const blur = layer.kind === 'picture' ? layer.blur : 0;
  const style: LayerStyle = {
    backgroundImage: `url("${url}")`,
    ...FITS[fit],
    backgroundPosition: fit === 'tile' ? 'left top' : 'center',
    opacity: layer.opacity,
  };
  if (blur > 0) {
    style.filter = `blur(${blur}px)`;
    style.transform = 'scale(1.05)';
  }
  return style;
}
