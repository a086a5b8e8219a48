// The recordings dialog: the active tab's recording switch, and the recordings folder's
// list with play, export and delete. Playing opens the player over the dialog.

import { useEffect, useId, useState } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { confirm } from '../dialogs/generic';
import { pickSaveFile } from '../files/pickers';
import { useActiveTab } from '../stores/tabs';
import { useRecordings } from './events';
import { PlayerDialog } from './PlayerDialog';
import { formatSize, formatTime } from './player';
import type { RecordingFile } from './types';
import './recordings.css';

function startedText(timestamp: number): string {
  if (timestamp <= 0) return '时间未知';
  return new Date(timestamp * 1000).toLocaleString('zh-CN', { hour12: false });
}

function SessionSwitch() {
  const tab = useActiveTab();
  const active = useRecordings((s) => (tab ? s.active[tab.id] : undefined));
  const [busy, setBusy] = useState(false);
  const connected = tab?.status === 'connected';
  // The box stays enabled while busy: disabling it would drop the focus out of the dialog.
  const toggle = async () => {
    if (!tab || busy) return;
    setBusy(true);
    const { start, stop } = useRecordings.getState();
    await (active ? stop(tab.id) : start(tab.id));
    setBusy(false);
  };
  const note = !tab
    ? '请先打开一个终端标签'
    : active
      ? `正在录制到 ${active}`
      : connected
        ? '只记录终端输出与时间，不记录键盘输入（提示符下输入的密码不会进入录制）'
        : '当前会话未连接，连上后才能录制';
  return (
    <div className={active ? 'rec-switch rec-on' : 'rec-switch'}>
      <div className="rec-switch-text">
        <span className="rec-switch-title">
          {active && <span className="rec-dot" aria-hidden="true" />}
          录制当前会话{tab ? `（${tab.alias}）` : ''}
        </span>
        <span className="rec-switch-note">{note}</span>
      </div>
      <label className="switch" title={active ? '停止录制' : '开始录制'}>
        <input
          type="checkbox"
          role="switch"
          aria-label="录制当前会话"
          checked={Boolean(active)}
          aria-busy={busy}
          disabled={!tab || (!active && !connected)}
          onChange={() => void toggle()}
        />
        <span className="switch-track" />
      </label>
    </div>
  );
}

function RecordingRow({ file, recording, onPlay }: { file: RecordingFile; recording: boolean; onPlay: () => void }) {
  const { exportTo, remove } = useRecordings.getState();
  const exportFile = async () => {
    const path = await pickSaveFile(file.name);
    if (path) await exportTo(file.name, path);
  };
  const removeFile = async () => {
    const message = `确定删除录制「${file.title || file.name}」？删除后无法恢复。`;
    if (await confirm({ title: '删除录制', message, icon: 'trash', danger: true })) await remove(file.name);
  };
  return (
    <div className="list-row rec-row" data-testid="recording-row">
      <div className="rec-info">
        <span className="rec-title">
          {recording && <span className="rec-dot" aria-label="录制中" />}
          {file.title || file.name}
        </span>
        <span className="rec-meta">
          {startedText(file.timestamp)} · {formatTime(file.duration)} · {formatSize(file.size)}
        </span>
      </div>
      <div className="list-actions">
        <button type="button" className="button small" onClick={onPlay}>
          播放
        </button>
        <button type="button" className="button small ghost" onClick={() => void exportFile()}>
          导出
        </button>
        <button type="button" className="button small ghost danger-text" title={recording ? '录制进行中，请先停止录制' : '删除录制'} disabled={recording} onClick={() => void removeFile()}>
          删除
        </button>
      </div>
    </div>
  );
}

export function RecordingsDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  const files = useRecordings((s) => s.files);
  const active = useRecordings((s) => s.active);
  const [playing, setPlaying] = useState<RecordingFile | null>(null);
  useEffect(() => {
    void useRecordings.getState().load();
  }, []);
  const writing = new Set(Object.values(active));
  return (
    <>
      <Modal width={640} labelledBy={titleId} className="recordings-dialog" onBackdrop={onClose} onEscape={onClose}>
        <ModalHeader id={titleId} icon="record" title="会话录制" onClose={onClose} />
        <div className="modal-body">
          <SessionSwitch />
          <div className="list-box rec-list" data-testid="recording-list">
            {files === null ? (
              <p className="list-empty">加载中…</p>
            ) : files.length === 0 ? (
              <div className="list-empty rec-empty">
                <p>还没有录制</p>
                <p className="rec-empty-note">打开上面的开关后，终端输出会连同时间一起保存，可随时回放</p>
              </div>
            ) : (
              files.map((file) => <RecordingRow key={file.name} file={file} recording={writing.has(file.name)} onPlay={() => setPlaying(file)} />)
            )}
          </div>
        </div>
      </Modal>
      {playing && <PlayerDialog file={playing} onClose={() => setPlaying(null)} />}
    </>
  );
}
