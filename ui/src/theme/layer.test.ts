// The window background layer: picture before artwork, artwork only where the theme has
// it, the per-theme artwork opacity read safely, and the style of each fit and blur.

import { describe, expect, it } from 'vitest';
import { resolveTheme } from './apply';
import { backgroundLayer, layerStyle, type LayerInput } from './layer';

const base: LayerInput = { image: '', opacity: 0.35, fit: 'cover', blur: 0, artworkEnabled: true, themeOpacity: '{}' };

describe('what the layer draws', () => {
  it.each([
    { name: 'the theme artwork at full strength', input: {}, theme: 'cloud-night', layer: { kind: 'artwork', themeId: 'cloud-night', opacity: 1 } },
    { name: 'the override of this family and mode', input: { themeOpacity: '{"cloud:dark":{"artwork":0.4},"cloud:light":{"artwork":0.9}}' }, theme: 'cloud-night', layer: { kind: 'artwork', themeId: 'cloud-night', opacity: 0.4 } },
    { name: 'a panel-only override keeps the artwork at 1', input: { themeOpacity: '{"mint:light":{"panel":0.5}}' }, theme: 'mint-day', layer: { kind: 'artwork', themeId: 'mint-day', opacity: 1 } },
    { name: 'a corrupt override text yields no override', input: { themeOpacity: '{"cloud:dark":' }, theme: 'cloud-night', layer: { kind: 'artwork', themeId: 'cloud-night', opacity: 1 } },
    { name: 'an override out of range is ignored', input: { themeOpacity: '{"cloud:dark":{"artwork":7}}' }, theme: 'cloud-night', layer: { kind: 'artwork', themeId: 'cloud-night', opacity: 1 } },
    { name: 'no artwork when switched off', input: { artworkEnabled: false }, theme: 'cloud-night', layer: null },
    { name: 'no artwork for the plain family', input: {}, theme: 'pure-black', layer: null },
    {
      name: 'a picture wins, even on the plain family',
      input: { image: '/data/backgrounds/terminal-1.png', fit: 'tile', blur: 6 },
      theme: 'pure-white',
      layer: { kind: 'picture', path: '/data/backgrounds/terminal-1.png', opacity: 0.35, fit: 'tile', blur: 6 },
    },
  ])('$name', ({ input, theme, layer }) => {
    expect(backgroundLayer({ ...base, ...input }, resolveTheme(theme))).toEqual(layer);
  });
});

describe('how a picture is drawn', () => {
  const picture = (fit: 'cover' | 'contain' | 'tile', blur: number) => ({ kind: 'picture' as const, path: 'p', opacity: 0.5, fit, blur });

  it.each([
    { fit: 'cover' as const, blur: 0, expected: { backgroundSize: 'cover', backgroundRepeat: 'no-repeat', backgroundPosition: 'center' } },
    { fit: 'contain' as const, blur: 0, expected: { backgroundSize: 'contain', backgroundRepeat: 'no-repeat' } },
    { fit: 'tile' as const, blur: 0, expected: { backgroundSize: 'auto', backgroundRepeat: 'repeat', backgroundPosition: 'left top' } },
    { fit: 'cover' as const, blur: 8, expected: { filter: 'blur(8px)', transform: 'scale(1.05)' } },
  ])('$fit with blur $blur', ({ fit, blur, expected }) => {
    const style = layerStyle(picture(fit, blur), 'data:image/png;base64,AA==');
    expect(style).toMatchObject({ ...expected, opacity: 0.5, backgroundImage: 'url("data:image/png;base64,AA==")' });
    if (blur === 0) expect(style.filter).toBeUndefined();
  });
});
