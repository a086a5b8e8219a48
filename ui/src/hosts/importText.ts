// What the import preview and the import and export results say.

import type { ImportCandidate, ImportPreview, ImportResult } from './types';

export const SHOWN_WARNINGS = 6;

export function sourceText(preview: ImportPreview): string {
  return `来源：${preview.format === 'json' ? 'Vorpex JSON' : 'SSH 配置'} · ${preview.path}`;
}

export function importCount(preview: ImportPreview): number {
  return Math.max(0, preview.candidates.length - preview.duplicates);
}

export function summaryText(preview: ImportPreview): string {
  const duplicates = preview.duplicates > 0 ? ` 其中 ${preview.duplicates} 台与现有主机重复，将跳过` : '';
  return `解析出 ${preview.candidates.length} 台主机${duplicates}`;
}

export function candidateEndpoint(candidate: ImportCandidate): string {
  const user = candidate.username === '' ? '' : `${candidate.username}@`;
  return `${user}${candidate.address}:${candidate.port}`;
}

export function warningLines(preview: ImportPreview): { shown: string[]; hidden: string | null } {
  const shown = preview.warnings.slice(0, SHOWN_WARNINGS).map((w) => `第 ${w.line} 行：${w.message}`);
  const rest = preview.warnings.length - shown.length;
  return { shown, hidden: rest > 0 ? `另有 ${rest} 条提示未显示` : null };
}

export function importResultText(result: ImportResult): string {
  const skipped = result.skipped > 0 ? `，跳过 ${result.skipped} 台重复` : '';
  return `已导入 ${result.imported} 台主机${skipped}`;
}
