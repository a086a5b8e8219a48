// Colour arithmetic for theme derivation: channel-wise mixing with rounding and
// translucent variants. Colours are "#rrggbb" texts throughout.

type Rgb = [number, number, number];

function channels(hex: string): Rgb {
  const value = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!value) throw new Error(`not a #rrggbb colour: ${hex}`);
  const n = Number.parseInt(value[1]!, 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

function hex(rgb: Rgb): string {
  return `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
}

export function normalize(color: string): string {
  return hex(channels(color));
}

// Blends each channel as round(a + (b − a) × t); lower-case hexadecimal out.
export function mix(a: string, b: string, t: number): string {
  const from = channels(a);
  const to = channels(b);
  return hex([0, 1, 2].map((i) => Math.round(from[i]! + (to[i]! - from[i]!) * t)) as Rgb);
}

export function withAlpha(color: string, alpha: number): string {
  const [r, g, b] = channels(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export const WHITE = '#ffffff';
export const BLACK = '#000000';
