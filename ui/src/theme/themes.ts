// The ten colour themes with their nine input colours, the five families that give
// them shape, interface font and artwork, the three shapes and the interface fonts.

export type ThemeMode = 'dark' | 'light';

export interface ThemeInput {
  bg: string;
  panel: string;
  surface: string;
  fg: string;
  accent: string;
  ok: string;
  warn: string;
  err: string;
  info: string;
}

export interface ThemeDefinition {
  id: string;
  name: string;
  mode: ThemeMode;
  colors: ThemeInput;
}

function theme(id: string, name: string, mode: ThemeMode, list: string): ThemeDefinition {
  const [bg, panel, surface, fg, accent, ok, warn, err, info] = list.split(' ') as [
    string, string, string, string, string, string, string, string, string,
  ];
  return { id, name, mode, colors: { bg, panel, surface, fg, accent, ok, warn, err, info } };
}

export const THEMES: readonly ThemeDefinition[] = [
  theme('cloud-night', '云朵棉花糖 · 夜云', 'dark', '#1C1B2E #26243C #302E49 #EDE8FF #B9A4FF #8FE3C2 #FFD49A #FF9BA8 #9BD8FF'),
  theme('cloud-day', '云朵棉花糖 · 日云', 'light', '#F7F3FF #EEE8FC #FFFFFF #3B3358 #7B61D1 #3E9E79 #B77A24 #C94F6A #4A8FC7'),
  theme('peach-night', '蜜桃奶盖 · 蜜桃夜', 'dark', '#2A1F26 #352831 #42313C #FFEDE8 #FFB39B #A8DCB1 #FFD58A #FF8E8E #A8CBEA'),
  theme('peach-day', '蜜桃奶盖 · 蜜桃日', 'light', '#FFF8F3 #FBEDE5 #FFFFFF #4A332E #D96F4E #4D9A6A #B57B1E #C44B4B #4E86A8'),
  theme('starry-night', '星夜绘本 · 星夜', 'dark', '#1B1B33 #23233F #2E2E4C #E8E6FF #9C93FF #83D6B0 #F3D38D #F28C99 #8FCBE8'),
  theme('starry-day', '星夜绘本 · 晨光', 'light', '#F7F8FF #ECEEFF #FFFFFF #36385E #6B62C9 #438C6A #A87A21 #C05568 #447FA6'),
  theme('mint-night', '薄荷汽水 · 深薄荷', 'dark', '#142622 #1C322C #254037 #E4FFF4 #7EE0B8 #A6E86F #F2CF7A #FF8E8E #7CCBD9'),
  theme('mint-day', '薄荷汽水 · 浅薄荷', 'light', '#F2FBF7 #E6F5EE #FFFFFF #26453A #2E9E77 #4E9440 #A8801E #C05050 #3B899C'),
  theme('pure-black', '素色 · 纯黑', 'dark', '#000000 #000000 #0D0D0D #F5F5F5 #F0F0F0 #8FD9A8 #F0D08A #F09A9A #9AC7F0'),
  theme('pure-white', '素色 · 纯白', 'light', '#FFFFFF #FFFFFF #FAFAFA #0D0D0D #141414 #2E7D4F #8A6212 #B3372F #2A6FB0'),
];

export const DEFAULT_THEME_ID = 'cloud-night';

export type ShapeId = 'crisp' | 'round' | 'soft';

export interface Shape {
  radii: [number, number, number, number];
  durationMs: number;
  easing: string;
  labelSpacing: string;
  labelWeight: number;
  pill: number;
  veil: number;
}

export const SHAPES: Record<ShapeId, Shape> = {
  crisp: { radii: [6, 9, 14, 18], durationMs: 150, easing: 'cubic-bezier(.4, 0, .2, 1)', labelSpacing: '.12em', labelWeight: 700, pill: 999, veil: 0 },
  round: { radii: [10, 14, 20, 26], durationMs: 220, easing: 'cubic-bezier(.34, 1.16, .64, 1)', labelSpacing: '.08em', labelWeight: 600, pill: 999, veil: 0 },
  soft: { radii: [8, 12, 18, 24], durationMs: 190, easing: 'cubic-bezier(.2, .8, .3, 1)', labelSpacing: '.06em', labelWeight: 600, pill: 999, veil: 0 },
};

export interface ThemeFamily {
  id: string;
  name: string;
  dark: string;
  light: string;
  shape: ShapeId;
  font: string;
  artwork: boolean;
}

// In the order the theme picker lists them.
export const FAMILIES: readonly ThemeFamily[] = [
  { id: 'cloud', name: '云朵棉花糖', dark: 'cloud-night', light: 'cloud-day', shape: 'round', font: 'cute-round', artwork: true },
  { id: 'peach', name: '蜜桃奶盖', dark: 'peach-night', light: 'peach-day', shape: 'soft', font: 'cute-serif', artwork: true },
  { id: 'starry-book', name: '星夜绘本', dark: 'starry-night', light: 'starry-day', shape: 'round', font: 'story', artwork: true },
  { id: 'mint', name: '薄荷汽水', dark: 'mint-night', light: 'mint-day', shape: 'crisp', font: 'fresh', artwork: true },
  { id: 'mono', name: '素色', dark: 'pure-black', light: 'pure-white', shape: 'crisp', font: 'system', artwork: false },
];

export interface UiFont {
  id: string;
  label: string;
  family: string;
  note: string;
  bundled: boolean;
}

const BUNDLED_NOTE = '内置等宽中文字体，界面与终端可共用同一款';

export const UI_FONTS: readonly UiFont[] = [
  {
    id: 'system',
    label: '系统默认（简洁）',
    family: '"Segoe UI Variable Text", -apple-system, "Segoe UI", "Microsoft YaHei UI", "Microsoft YaHei", "PingFang SC", "Hiragino Sans GB", sans-serif',
    note: '',
    bundled: false,
  },
  {
    id: 'cute-round',
    label: '圆润可爱',
    family: '"Vorpex Mono KuaiLe", "ZCOOL KuaiLe", "站酷快乐体", YouYuan, "幼圆", "Microsoft YaHei UI", sans-serif',
    note: BUNDLED_NOTE,
    bundled: true,
  },
  {
    id: 'cute-serif',
    label: '俏皮手写',
    family: '"Vorpex Mono XiaoWei", "ZCOOL XiaoWei", "站酷小薇体", STHupo, "华文琥珀", "Microsoft YaHei UI", sans-serif',
    note: BUNDLED_NOTE,
    bundled: true,
  },
  {
    id: 'story',
    label: '绘本圆体',
    family: '"Smiley Sans", "得意黑", "Hiragino Sans GB", "Microsoft YaHei UI", sans-serif',
    note: '得意黑，未安装时回落为系统字体',
    bundled: false,
  },
  {
    id: 'fresh',
    label: '清爽现代',
    family: '"HarmonyOS Sans SC", "Microsoft YaHei UI", "PingFang SC", sans-serif',
    note: '',
    bundled: false,
  },
];

export function isThemeId(id: string): boolean {
  return THEMES.some((t) => t.id === id);
}

// Unknown ids fall back to the default theme.
export function findTheme(id: string): ThemeDefinition {
  return THEMES.find((t) => t.id === id) ?? THEMES.find((t) => t.id === DEFAULT_THEME_ID)!;
}

export function familyOf(themeId: string): ThemeFamily | null {
  return FAMILIES.find((f) => f.dark === themeId || f.light === themeId) ?? null;
}

// An unknown font id uses the system list.
export function uiFontFamily(id: string): string {
  return (UI_FONTS.find((f) => f.id === id) ?? UI_FONTS[0]!).family;
}
