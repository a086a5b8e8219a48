// The card "背景图": the chosen picture's thumbnail, choosing (copied into the data
// folder at once) or clearing it, and its opacity, fit and blur.

import { useEffect, useState } from 'react';
import { invoke } from '../../ipc/invoke';
import { backgroundDataUrl } from '../../theme/background';
import { Row, Slider, percent } from './controls';
import { chooseBackgroundFile } from './chooseImage';
import { ChoiceRow } from './rows';
import type { PageProps } from './types';

type Thumb = { state: 'none' } | { state: 'missing' } | { state: 'shown'; url: string | null };

function useThumbnail(path: string): Thumb {
  const [thumb, setThumb] = useState<Thumb>({ state: 'none' });
  useEffect(() => {
    if (path === '') return setThumb({ state: 'none' });
    let live = true;
    setThumb({ state: 'shown', url: null });
    void invoke('terminal_background_exists', { path })
      .then((exists) => {
        if (!exists) return live && setThumb({ state: 'missing' });
        return backgroundDataUrl(path).then((url) => live && setThumb({ state: 'shown', url }));
      })
      // An unreadable picture shows nothing; the setting stays as it is.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path]);
  return thumb;
}

function Thumbnail({ thumb }: { thumb: Thumb }) {
  if (thumb.state === 'none') return <div className="bg-thumb empty">未设置</div>;
  if (thumb.state === 'missing') return <div className="bg-thumb empty missing">文件丢失</div>;
  return <div className="bg-thumb" data-testid="bg-thumb">{thumb.url && <img src={thumb.url} alt="" onError={(e) => (e.currentTarget.style.visibility = 'hidden')} />}</div>;
}

function describe(thumb: Thumb): string {
  if (thumb.state === 'none') return '选择本地图片铺在整个应用界面（侧栏、标签栏、终端与状态栏）；未设置时使用主题纯色背景。';
  if (thumb.state === 'missing') return '背景图文件已丢失，请重新选择或清除。';
  return '图片已复制到应用数据目录，原文件移动或删除不影响这里。';
}

export function BackgroundCard({ page, remember }: { page: PageProps; remember: (stored: string) => void }) {
  const values = page.draft.values;
  const image = values['terminal.backgroundImage'];
  const thumb = useThumbnail(image);
  const [copying, setCopying] = useState(false);
  const choose = () => {
    if (copying) return;
    return chooseBackgroundFile(async (sourcePath) => {
      setCopying(true);
      try {
        const stored = await invoke('save_terminal_background', { sourcePath });
        remember(stored);
        page.edit('terminal.backgroundImage', stored);
      } finally {
        setCopying(false);
      }
    });
  };
  const opacity = values['terminal.backgroundOpacity'];
  return (
    <>
      <Row label="背景图" note={describe(thumb)} wide marked={page.draft.resets.has('terminal.backgroundImage')}>
        <div className="bg-picker">
          <Thumbnail thumb={thumb} />
          {/* Marked busy rather than disabled while copying, so that it keeps the focus the
              chooser hands back and Escape still reaches the dialog. */}
          <button type="button" className="button primary" aria-disabled={copying} onClick={() => void choose()}>
            {copying ? '复制中…' : image === '' ? '选择图片' : '更换图片'}
          </button>
          <button type="button" className="button" disabled={image === '' || copying} onClick={() => page.edit('terminal.backgroundImage', '')}>
            清除
          </button>
        </div>
      </Row>
      <Row label="不透明度" note="数值越低文字越清晰；铺图后各面板会叠加主题色半透明底，避免图片影响阅读" marked={page.draft.resets.has('terminal.backgroundOpacity')}>
        <Slider label="不透明度" value={opacity} min={0.05} max={1} step={0.05} shown={percent(opacity)} onChange={(v) => page.edit('terminal.backgroundOpacity', Math.round(v * 100) / 100)} />
      </Row>
      <ChoiceRow
        page={page}
        path="terminal.backgroundFit"
        label="填充方式"
        options={[
          ['cover', '覆盖'],
          ['contain', '完整显示'],
          ['tile', '平铺'],
        ]}
      />
      <Row label="模糊" note="适度模糊有助于压制背景细节，突出前景文字" marked={page.draft.resets.has('terminal.backgroundBlur')}>
        <Slider label="模糊" value={values['terminal.backgroundBlur']} min={0} max={24} step={1} shown={`${values['terminal.backgroundBlur']} px`} onChange={(v) => page.edit('terminal.backgroundBlur', v)} />
      </Row>
      {image === '' && <p className="settings-row-note">未选择背景图时以上参数不生效；若当前主题自带插画仍会显示，可在上方关闭。</p>}
    </>
  );
}
