// What applying a theme puts on the root element, and the event that follows it.

import { describe, expect, it } from 'vitest';
import { THEME_CHANGE_EVENT, applyTheme, themeStyle, type ResolvedTheme } from './apply';
import { parseThemeOpacity } from './opacity';
import { UI_FONTS } from './themes';

const base = { themeId: 'cloud-night', fontMode: 'theme', uiFont: 'system', themeOpacity: '{}' };
const font = (id: string) => UI_FONTS.find((f) => f.id === id)!.family;

describe('themeStyle', () => {
  const cases = [
    { name: 'round family', options: base, attrs: ['dark', 'cloud', 'round'], radius: '10px', dur: '220ms', font: font('cute-round'), veil: '0' },
    { name: 'soft light family', options: { ...base, themeId: 'peach-day' }, attrs: ['light', 'peach', 'soft'], radius: '8px', dur: '190ms', font: font('cute-serif'), veil: '0' },
    { name: 'crisp mono family', options: { ...base, themeId: 'pure-white' }, attrs: ['light', 'mono', 'crisp'], radius: '6px', dur: '150ms', font: font('system'), veil: '0' },
    { name: 'unknown id', options: { ...base, themeId: 'gone' }, attrs: ['dark', 'cloud', 'round'], radius: '10px', dur: '220ms', font: font('cute-round'), veil: '0' },
    { name: 'custom font wins', options: { ...base, fontMode: 'custom', uiFont: 'fresh' }, attrs: ['dark', 'cloud', 'round'], radius: '10px', dur: '220ms', font: font('fresh'), veil: '0' },
    { name: 'unknown custom font', options: { ...base, fontMode: 'custom', uiFont: 'nope' }, attrs: ['dark', 'cloud', 'round'], radius: '10px', dur: '220ms', font: font('system'), veil: '0' },
    { name: 'theme mode ignores chosen font', options: { ...base, themeId: 'mint-night', uiFont: 'story' }, attrs: ['dark', 'mint', 'crisp'], radius: '6px', dur: '150ms', font: font('fresh'), veil: '0' },
    { name: 'panel override of this family and mode', options: { ...base, themeOpacity: '{"cloud:dark":{"panel":0.6},"cloud:light":{"panel":0.1}}' }, attrs: ['dark', 'cloud', 'round'], radius: '10px', dur: '220ms', font: font('cute-round'), veil: '0.6' },
  ];
  it.each(cases)('$name', ({ options, attrs, radius, dur, font: fontList, veil }) => {
    const { attributes, properties } = themeStyle(options);
    expect([attributes['data-theme'], attributes['data-theme-family'], attributes['data-theme-shape']]).toEqual(attrs);
    expect(properties['--r-sm']).toBe(radius);
    expect(properties['--r-pill']).toBe('999px');
    expect(properties['--dur']).toBe(dur);
    expect(properties['--font-ui']).toBe(fontList);
    expect(properties['--veil-panel']).toBe(veil);
    expect(properties['--bg-panel-veil']).toMatch(new RegExp(`, ${veil}\\)$`));
  });

  it('sets every colour property the stylesheet relies on', () => {
    const { properties } = themeStyle(base);
    expect(properties).toMatchObject({
      '--bg-app': '#1c1b2e',
      '--accent': '#b9a4ff',
      '--accent-dim': 'rgba(185, 164, 255, 0.14)',
      '--accent-line': 'rgba(185, 164, 255, 0.34)',
      '--accent-glow': 'rgba(185, 164, 255, 0.42)',
      '--err-dim': 'rgba(255, 155, 168, 0.14)',
      '--scroll-thumb': properties['--line-strong'],
      '--scroll-thumb-hover': properties['--line'],
      '--term-bg': '#1c1b2e',
      '--term-bright-white': '#efebff',
    });
    expect(Object.values(properties).every((v) => v !== '' && !v.includes('undefined'))).toBe(true);
    expect(Object.keys(properties).filter((k) => k.startsWith('--term-'))).toHaveLength(20);
  });
});

describe('applyTheme', () => {
  it('dispatches the change once, after the root carries the new theme', () => {
    const attrs = new Map<string, string>();
    const props = new Map<string, string>();
    const root = { setAttribute: (k: string, v: string) => void attrs.set(k, v), style: { setProperty: (k: string, v: string | null) => void props.set(k, v ?? '') } };
    const target = new EventTarget();
    const seen: [string, string | undefined, string | undefined][] = [];
    target.addEventListener(THEME_CHANGE_EVENT, (event) => {
      const theme = (event as CustomEvent<ResolvedTheme>).detail;
      seen.push([theme.id, attrs.get('data-theme'), props.get('--bg-app')]);
    });
    applyTheme({ ...base, themeId: 'mint-day' }, root, target);
    expect(seen).toEqual([['mint-day', 'light', '#f2fbf7']]);
  });
});

describe('parseThemeOpacity', () => {
  const cases: [string, string, ReturnType<typeof parseThemeOpacity>][] = [
    ['kept and rounded', '{"cloud:dark":{"artwork":0.456,"panel":1}}', { 'cloud:dark': { artwork: 0.46, panel: 1 } }],
    ['out-of-range field dropped', '{"mint:light":{"artwork":1.5,"panel":0.2}}', { 'mint:light': { panel: 0.2 } }],
    ['entry with neither dropped', '{"a:dark":{"artwork":"0.5"},"b:dark":{}}', {}],
    ['non-object values skipped', '{"a:dark":3,"b:dark":[0.5],"c:dark":{"panel":0}}', { 'c:dark': { panel: 0 } }],
    ['not an object', '[{"panel":0.5}]', {}],
    ['not JSON', '{panel', {}],
    ['empty text', '', {}],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(parseThemeOpacity(text)).toEqual(expected);
  });
});
