// The terminal font lists the dialog offers, and whether the browser has a family.

import { isRegistered } from '../../theme/fonts';
import { DEFAULT_TERMINAL_FONT } from '../catalogue';

export interface FontChoice {
  label: string;
  value: string;
}

const quoted = (name: string): FontChoice => ({ label: name, value: `"${name}", Consolas, monospace` });
const bare = (name: string): FontChoice => ({ label: name, value: `${name}, Consolas, monospace` });

export const TERMINAL_FONTS: readonly FontChoice[] = [
  { label: 'Cascadia Code', value: '"Cascadia Code", "Cascadia Mono", Consolas, monospace' },
  { label: 'Cascadia Mono', value: DEFAULT_TERMINAL_FONT },
  ...['JetBrains Mono', 'Fira Code', 'Source Code Pro', 'IBM Plex Mono', 'DejaVu Sans Mono', 'Ubuntu Mono'].map(quoted),
  ...['Hack', 'Menlo', 'Monaco'].map(bare),
  { label: 'Consolas', value: 'Consolas, monospace' },
  { label: '等宽可爱（快乐体）', value: '"Vorpex Mono KuaiLe", "ZCOOL KuaiLe", "Microsoft YaHei UI", monospace' },
  { label: '等宽可爱（小薇体）', value: '"Vorpex Mono XiaoWei", "ZCOOL XiaoWei", "Microsoft YaHei UI", monospace' },
  { label: 'monospace（兜底）', value: 'monospace' },
];

// The list shown for a value: a value the list lacks comes first as a custom entry.
export function terminalFontChoices(value: string): { choices: FontChoice[]; custom: FontChoice | null } {
  if (TERMINAL_FONTS.some((f) => f.value === value)) return { choices: [...TERMINAL_FONTS], custom: null };
  const custom = { label: `自定义：${value}`, value };
  return { choices: [custom, ...TERMINAL_FONTS], custom };
}

export function firstFamily(list: string): string {
  return (list.split(',')[0] ?? '').trim().replace(/^["']|["']$/g, '');
}

const PROBE = 'mmmmmmmmmmlli 中文 WWW';
const GENERIC = ['monospace', 'serif', 'sans-serif'];

// A family is missing when text set in it measures exactly like each generic fallback.
// The page's own fonts are there even before their first face has loaded.
export function fontInstalled(family: string, sizePx = 13): boolean {
  if (isRegistered(family)) return true;
  const context = document.createElement('canvas').getContext('2d');
  if (!context) return true;
  return GENERIC.some((generic) => {
    context.font = `${sizePx}px ${generic}`;
    const plain = context.measureText(PROBE).width;
    context.font = `${sizePx}px "${family}", ${generic}`;
    return context.measureText(PROBE).width !== plain;
  });
}
