// The "版本更新" card of the settings: the running version, the last check's outcome and
// the button that checks now.

import { useStore } from 'zustand';
import { Card, Row } from '../settings/dialog/controls';
import { useAppStore } from '../stores/app';
import { failureText } from './failure';
import { sizeText, timeText } from './format';
import { useUpdates } from './updates';
import './update.css';

function Outcome({ version }: { version: string }) {
  const { phase, info, checkedAt, failure, openDialog } = useStore(useUpdates);
  const at = checkedAt ? timeText(checkedAt) : '';
  switch (phase) {
    case 'idle':
      return <p className="settings-row-note">启动约 30 秒后会自动静默检查一次；也可以现在手动检查。 发现新版本只会先提示，下载和重启都需要你确认。</p>;
    case 'checking':
      return <p className="settings-row-note">正在检查更新…</p>;
    case 'uptodate':
      return <p className="settings-row-note">{`已是最新版本 v${version} · 检查于 ${at}`}</p>;
    case 'available':
      return (
        <div className="update-card-available">
          <div className="update-card-title">{`发现新版本 v${info!.version}`}</div>
          <div className="settings-row-note">
            {`当前 v${version}`}
            {info!.date && ` · 发布于 ${info!.date}`}
            {info!.size !== null && ` · 安装包 ${sizeText(info!.size)}`}
          </div>
          {info!.notes && <div className="update-notes">{info!.notes}</div>}
          <div>
            <button type="button" className="button primary" onClick={openDialog}>
              下载并安装
            </button>
          </div>
        </div>
      );
    case 'error': {
      const { title, advice } = failureText(failure!);
      return (
        <div className="banner banner-warn update-failure" role="alert">
          <strong>{title}</strong>
          <div className="mono">{failure!.message}</div>
          <div>{advice}</div>
          <div className="settings-row-note">{`检查于 ${at}`}</div>
        </div>
      );
    }
  }
}

export function UpdateCard() {
  const version = useAppStore((s) => s.info?.version);
  const checking = useStore(useUpdates, (s) => s.phase === 'checking');
  return (
    <Card title="版本更新">
      <Row label="当前版本">
        <span className="mono">{version ?? '读取中…'}</span>
      </Row>
      <div className="update-card-body" data-testid="update-card">
        <Outcome version={version ?? ''} />
        <div>
          <button type="button" className="button" disabled={checking} onClick={() => void useUpdates.getState().check()}>
            {checking ? '检查中…' : '检查更新'}
          </button>
        </div>
      </div>
    </Card>
  );
}
