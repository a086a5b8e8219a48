// The "主题与背景" page: themes, interface font and artwork, background picture, and
// the widths of the side panels.

import { Card, ResetButton, Row } from './controls';
import { BackgroundCard } from './BackgroundCard';
import { pageKeys } from './draft';
import { FontArtworkCard } from './FontArtworkCard';
import { ThemeGrid } from './ThemeGrid';
import type { PageProps } from './types';

export function AppearancePage({ remember, ...page }: PageProps & { remember: (stored: string) => void }) {
  return (
    <>
      <Card title="主题">
        <p className="settings-row-note">一套主题同时定义界面色板与终端 ANSI 配色，保存后应用到整个界面。</p>
        <ThemeGrid value={page.draft.values.theme} onPick={(id) => page.edit('theme', id)} />
        <p className="settings-row-note">每套主题同时决定界面与终端配色，并可单独调节背景插画与面板浓度。</p>
      </Card>
      <FontArtworkCard page={page} />
      <Card title="背景图">
        <BackgroundCard page={page} remember={remember} />
      </Card>
      <Card title="布局">
        <Row label="侧栏 / 文件面板" note="宽度仍可直接拖拽调整" marked={page.draft.resets.has('sidebarWidth')}>
          <button type="button" className="button" onClick={() => page.reset(['sidebarWidth', 'sftpWidth'])}>
            恢复默认宽度
          </button>
        </Row>
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('appearance'))} />
    </>
  );
}
