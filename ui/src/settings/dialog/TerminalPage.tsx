// The "终端" page: font family with availability badges, following the interface font,
// size, cursor, scrollback, right click and the size cap of session recordings.

import { useMemo } from 'react';
import { Card, ResetButton, Row } from './controls';
import { pageKeys } from './draft';
import { FontList, type FontItem } from './FontList';
import { firstFamily, fontInstalled, terminalFontChoices } from './fonts';
import { ChoiceRow, NumberRow, SwitchRow } from './rows';
import type { PageProps } from './types';

function useTerminalFonts(value: string): FontItem[] {
  return useMemo(() => {
    const { choices, custom } = terminalFontChoices(value);
    return choices.map((c) => {
      const checked = c !== custom && c.value !== 'monospace';
      return { id: c.value, label: c.label, family: c.value, ...(checked && !fontInstalled(firstFamily(c.value)) ? { badge: '未安装' } : {}) };
    });
  }, [value]);
}

export function TerminalPage(page: PageProps) {
  const family = page.draft.values['terminal.fontFamily'];
  const items = useTerminalFonts(family);
  return (
    <>
      <Card title="字体">
        <Row label="字体族" note="未安装的字体会自动回落到 Consolas / monospace" marked={page.draft.resets.has('terminal.fontFamily')}>
          <FontList label="字体族" items={items} selected={family} sample="const $ ls -la" onChange={(v) => page.edit('terminal.fontFamily', v)} />
        </Row>
        <SwitchRow page={page} path="terminal.fontFollowsUi" label="跟随界面字体" note="开启后终端直接使用界面所选的字体；内置等宽中文字体中英 2:1 对齐，表格不会错位" />
        <NumberRow page={page} path="terminal.fontSize" label="字号" note="8–32 px，保存后应用；也可用 Ctrl+滚轮临时缩放" min={8} max={32} unit="px" />
      </Card>
      <Card title="光标">
        <ChoiceRow
          page={page}
          path="terminal.cursorStyle"
          label="样式"
          options={[
            ['block', '方块'],
            ['bar', '竖线'],
            ['underline', '下划线'],
          ]}
        />
        <SwitchRow page={page} path="terminal.cursorBlink" label="闪烁" />
      </Card>
      <Card title="滚动与鼠标">
        <NumberRow page={page} path="terminal.scrollback" label="回滚行数" note="超出缓冲区的历史输出会被丢弃" min={1000} max={50000} unit="行" />
        <ChoiceRow
          page={page}
          path="terminal.rightClick"
          label="右键行为"
          note="复制请使用 Ctrl+Shift+C"
          options={[
            ['paste', '粘贴剪贴板'],
            ['none', '不响应'],
          ]}
        />
      </Card>
      <Card title="会话录制">
        <NumberRow page={page} path="terminal.recordingMaxMb" label="单个录制上限" note="录制文件达到上限时自动停止，已录内容完整可播放；新开始的录制生效" min={1} max={1024} unit="MiB" />
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('terminal'))} />
    </>
  );
}
