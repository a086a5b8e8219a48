// The card "界面字体与插画": follow the theme's font or pick one, the artwork switch,
// and the per-theme artwork and panel opacity sliders.

import { resolveTheme } from '../../theme/apply';
import { parseThemeOpacity } from '../../theme/opacity';
import { SHAPES, UI_FONTS } from '../../theme/themes';
import { Card, Row, Slider, percent } from './controls';
import { withOpacity, type OpacityField } from './draft';
import { FontList } from './FontList';
import { ChoiceRow, SwitchRow } from './rows';
import type { PageProps } from './types';

const FONT_ITEMS = UI_FONTS.map((f) => ({ id: f.id, label: f.label, family: f.family, ...(f.bundled ? { badge: '已内置' } : {}) }));

function OpacityRow({ page, field, label, note }: { page: PageProps; field: OpacityField; label: string; note: string }) {
  const values = page.draft.values;
  const theme = resolveTheme(values.theme);
  const key = `${theme.family}:${theme.mode}`;
  const fallback = field === 'artwork' ? 1 : SHAPES[theme.shape].veil;
  const set = parseThemeOpacity(values['appearance.themeOpacity'])[key]?.[field];
  const value = set ?? fallback;
  return (
    <Row label={label} note={note} marked={page.draft.resets.has('appearance.themeOpacity')}>
      <Slider
        label={label}
        value={value}
        min={0}
        max={1}
        step={0.05}
        shown={set === undefined ? `${percent(value)} 默认` : percent(value)}
        onChange={(v) => page.edit('appearance.themeOpacity', withOpacity(values['appearance.themeOpacity'], key, field, v, fallback))}
      />
    </Row>
  );
}

export function FontArtworkCard({ page }: { page: PageProps }) {
  const values = page.draft.values;
  const font = UI_FONTS.find((f) => f.id === values['appearance.uiFont']);
  const themeName = resolveTheme(values.theme).name;
  return (
    <Card title="界面字体与插画">
      <ChoiceRow
        page={page}
        path="appearance.fontMode"
        label="字体模式"
        note="跟随主题时使用主题推荐字体；手动指定可覆盖"
        options={[
          ['theme', '跟随主题'],
          ['custom', '手动指定'],
        ]}
      />
      {values['appearance.fontMode'] === 'custom' && (
        <Row label="字体选择" note={font?.note || '未安装的字体自动回落，不影响界面可读性'} marked={page.draft.resets.has('appearance.uiFont')}>
          <FontList label="字体选择" items={FONT_ITEMS} selected={values['appearance.uiFont']} sample="字体预览 Aa 123" onChange={(id) => page.edit('appearance.uiFont', id)} />
        </Row>
      )}
      <SwitchRow page={page} path="appearance.artworkEnabled" label="主题插画" note="部分主题自带背景插画；用户自定义背景图始终优先" />
      <OpacityRow page={page} field="artwork" label="插画浓度" note={`当前主题「${themeName}」背景插画的浓度，数值越低插画越淡；每套主题单独记忆`} />
      <OpacityRow page={page} field="panel" label="面板浓度" note="背景上各面板的浓度，越不透明文字越清晰；每套主题单独记忆" />
    </Card>
  );
}
