// Turns stored texts into setting values and back. A text that breaks a rule falls back
// to the default or is clamped, so a hand-edited or stale store never breaks the page.

import { isThemeId } from '../theme/themes';
import type { Entry } from './catalogue';

export type Value = string | number | boolean;

function parseNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

export function validate(entry: Entry, text: string): Value {
  const rule = entry.rule;
  switch (rule.kind) {
    case 'bool':
      return text === '1' || text === 'true';
    case 'number': {
      const n = parseNumber(text);
      if (n === null) return entry.default;
      const scale = 10 ** rule.decimals;
      return Math.round(Math.min(rule.max, Math.max(rule.min, n)) * scale) / scale;
    }
    case 'enum':
      return rule.values.includes(text) ? text : entry.default;
    case 'theme':
      return isThemeId(text) ? text : entry.default;
    case 'text':
      return text;
  }
}

// Booleans are stored as 1 or 0, numbers as their decimal text.
export function storedText(value: Value): string {
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}
