// Per-theme overrides of artwork and panel opacity, kept as JSON text under keys of the
// form "{family}:{mode}". Anything unreadable is dropped rather than trusted.

import { isRecord, parseRecord } from '../core/json';

export interface OpacityOverride {
  artwork?: number;
  panel?: number;
}

export type OpacityOverrides = Record<string, OpacityOverride>;

function fraction(value: unknown): number | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0 || value > 1) return undefined;
  return Math.round(value * 100) / 100;
}

export function parseThemeOpacity(text: string): OpacityOverrides {
  const data = parseRecord(text);
  if (!data) return {};
  const result: OpacityOverrides = {};
  for (const [key, value] of Object.entries(data)) {
    if (!isRecord(value)) continue;
    const entry: OpacityOverride = {};
    const artwork = fraction(value.artwork);
    const panel = fraction(value.panel);
    if (artwork !== undefined) entry.artwork = artwork;
    if (panel !== undefined) entry.panel = panel;
    if (artwork !== undefined || panel !== undefined) result[key] = entry;
  }
  return result;
}
