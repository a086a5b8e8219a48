// The update dialog (460 px): the offered version and its notes, then the download with
// its progress, then the prompt to restart; it closes only while nothing is running.

import { useId } from 'react';
import { useStore } from 'zustand';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { failureText } from './failure';
import { sizeText } from './format';
import type { UpdateInfo, UpdateProgress } from './types';
import { useUpdates } from './updates';
import './update.css';

function Offer({ info }: { info: UpdateInfo }) {
  return (
    <>
      <p className="banner banner-info update-offer">
        Vorpex <strong>{info.currentVersion}</strong> → <strong>{info.version}</strong>
        {info.date && `（${info.date} 发布）`}
        {info.size !== null && ` · ${sizeText(info.size)}`}
      </p>
      {info.notes && <div className="update-notes">{info.notes}</div>}
    </>
  );
}

function Progress({ progress }: { progress: UpdateProgress | null }) {
  const percent = progress?.percent ?? null;
  return (
    <div className="update-progress" aria-live="polite">
      <div className="update-progress-label">{percent === null ? '正在后台下载…' : `正在后台下载 ${percent}%`}</div>
      {percent !== null && (
        <div className="update-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <span style={{ width: `${percent}%` }} />
        </div>
      )}
      <div className="update-progress-size">
        {progress
          ? `${sizeText(progress.downloaded)}${progress.total !== null ? ` / ${sizeText(progress.total)}` : ''}`
          : '已开始下载，请稍候…'}
      </div>
      <div className="update-progress-note">下载完成后会校验签名，再提示你重启。</div>
    </div>
  );
}

function Footer() {
  const { dialog, closeDialog, download, apply } = useStore(useUpdates);
  if (dialog === 'applying') return null;
  const ready = dialog === 'ready';
  return (
    <footer className="modal-footer">
      {dialog === 'downloading' && <span className="update-footer-note">下载完成后会提示你重启</span>}
      {(dialog === 'idle' || ready) && (
        <>
          <button type="button" className="button" onClick={closeDialog}>
            稍后
          </button>
          <button type="button" className="button primary" data-autofocus onClick={() => void (ready ? apply() : download())}>
            {ready ? '重启以完成更新' : '下载更新'}
          </button>
        </>
      )}
    </footer>
  );
}

export function UpdateDialog() {
  const titleId = useId();
  const { dialogOpen, dialog, info, progress, downloadFailure, closeDialog } = useStore(useUpdates);
  if (!dialogOpen || !info) return null;
  const ready = dialog === 'ready';
  const failure = downloadFailure && failureText(downloadFailure);
  return (
    <Modal width={460} labelledBy={titleId} className="update-dialog" onBackdrop={closeDialog} onEscape={closeDialog}>
      <ModalHeader id={titleId} icon={ready ? 'success' : 'download'} title={ready ? '更新已就绪' : '发现新版本'} />
      <div className="modal-body">
        {!ready && dialog !== 'applying' && <Offer info={info} />}
        {dialog === 'downloading' && <Progress progress={progress} />}
        {ready && (
          <p className="banner banner-info">新版本已下载并通过签名校验。重启后会完成安装，当前 SSH 会话会随应用一起结束；也可以稍后自己重启。</p>
        )}
        {dialog === 'applying' && <p className="banner banner-info">正在启动安装器，请稍候…</p>}
        {failure && dialog === 'idle' && (
          <div className="banner banner-warn update-failure" role="alert">
            <strong>{failure.title}</strong>
            <div>{failure.advice}</div>
            <div className="mono">{downloadFailure.message}</div>
          </div>
        )}
      </div>
      <Footer />
    </Modal>
  );
}
