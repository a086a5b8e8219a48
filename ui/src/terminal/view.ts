// The widget's looks and sizes that follow from the settings and the theme: the font
// list, the colours, Ctrl+wheel zoom, the search counter, and the page-wide limit on
// views that use the accelerated renderer.

import type { TerminalColors } from '../theme/derive';

export function terminalFontFamily(family: string, followsUi: boolean, uiFonts: string): string {
  const own = family.trim();
  let list = own === '' ? 'Consolas, monospace' : own;
  if (!/monospace|consolas/i.test(list)) list += ', Consolas, monospace';
  if (!followsUi || uiFonts.trim() === '') return list;
  // The bundled Chinese monospaced fonts keep the terminal's cells even on their own.
  if (uiFonts.includes('Vorpex Mono KuaiLe') || uiFonts.includes('Vorpex Mono XiaoWei')) return uiFonts;
  return `${list}, ${uiFonts}`;
}

export const TRANSPARENT = '#00000000';

// A window background shows through the terminal; otherwise it sits on the panel colour.
export function terminalColors(colors: TerminalColors, panel: string, backgroundShown: boolean): TerminalColors {
  return { ...colors, background: backgroundShown ? TRANSPARENT : panel };
}

export const MIN_FONT_SIZE = 8;
export const MAX_FONT_SIZE = 32;

// The size after one Ctrl+wheel step (up is larger), or null when it stays the same.
export function zoomedFontSize(size: number, deltaY: number): number | null {
  if (deltaY === 0) return null;
  const next = Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + (deltaY < 0 ? 1 : -1)));
  return next === size ? null : next;
}

export interface SearchResults {
  // -1 while the position of the current match is unknown.
  index: number;
  count: number;
}

export function searchCounter(query: string, results: SearchResults | null): string {
  if (query === '') return '';
  if (!results || results.count === 0) return '无结果';
  if (results.index < 0) return `${results.count}+`;
  return `${results.index + 1}/${results.count}`;
}

// Each accelerated view holds a drawing context, and browsers allow only a few per page.
export const ACCELERATED_VIEWS = 4;

export class RendererSlots {
  private used = 0;

  constructor(private readonly limit = ACCELERATED_VIEWS) {}

  take(): boolean {
    if (this.used >= this.limit) return false;
    this.used += 1;
    return true;
  }

  free(): void {
    if (this.used > 0) this.used -= 1;
  }
}
