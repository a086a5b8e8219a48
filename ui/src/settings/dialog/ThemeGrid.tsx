// The theme grid: one card per theme, families in order and the dark theme first, each
// with its artwork (or a gradient), six swatches, its name and its mode.

import { resolveTheme } from '../../theme/apply';
import { artworkPreviewUrl } from '../../theme/background';
import { FAMILIES } from '../../theme/themes';

const SWATCHES = ['bgApp', 'bgPanel', 'accent', 'fg', 'ok', 'err'] as const;

// The artwork over the theme's background; a theme without artwork (or whose picture
// was not built) shows a gradient to its accent.
function preview(id: string): string {
  const theme = resolveTheme(id);
  const artwork = theme.artwork ? artworkPreviewUrl(id) : null;
  if (artwork) return `url("${artwork}") center / cover no-repeat, ${theme.ui.bgApp}`;
  return `linear-gradient(135deg, ${theme.ui.bgApp}, ${theme.ui.accent})`;
}

function ThemeCard({ id, selected, onPick }: { id: string; selected: boolean; onPick: () => void }) {
  const theme = resolveTheme(id);
  return (
    <button type="button" className={selected ? 'theme-card on' : 'theme-card'} aria-pressed={selected} data-theme-id={id} onClick={onPick}>
      <span className="theme-preview" style={{ background: preview(id) }}>
        <span className="settings-badge theme-mode">{theme.mode === 'light' ? '浅色' : '深色'}</span>
        <span className="theme-swatches">
          {SWATCHES.map((s) => (
            <span key={s} className="theme-swatch" style={{ background: theme.ui[s] }} />
          ))}
        </span>
      </span>
      <span className="theme-card-foot">
        <span className="theme-name">{theme.name}</span>
      </span>
    </button>
  );
}

export function ThemeGrid({ value, onPick }: { value: string; onPick: (id: string) => void }) {
  return (
    <div className="theme-grid" role="group" aria-label="主题">
      {FAMILIES.flatMap((f) => [f.dark, f.light]).map((id) => (
        <ThemeCard key={id} id={id} selected={id === value} onPick={() => onPick(id)} />
      ))}
    </div>
  );
}
