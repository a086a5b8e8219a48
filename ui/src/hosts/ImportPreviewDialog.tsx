// The import preview: where the hosts come from, how many are new, one row per host
// found, the file's first warnings, and the button that imports them.

import { useId, useState } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { errorText } from '../ipc/errors';
import { confirmImport } from './actions';
import { useImportPreview, showImportPreview } from './importStore';
import { candidateEndpoint, importCount, sourceText, summaryText, warningLines } from './importText';
import { JumpGlyph, KeyGlyph } from './icons';
import type { ImportPreview } from './types';

export function ImportPreviewDialog() {
  const preview = useImportPreview((s) => s.preview);
  return preview ? <PreviewBody key={preview.path} preview={preview} /> : null;
}

function PreviewBody({ preview }: { preview: ImportPreview }) {
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const titleId = useId();
  const count = importCount(preview);
  const warnings = warningLines(preview);
  const close = () => {
    if (!busy) showImportPreview(null);
  };

  const run = async () => {
    setBusy(true);
    setProblem(null);
    try {
      await confirmImport(preview.path);
    } catch (error) {
      setProblem(errorText(error));
      setBusy(false);
    }
  };

  return (
    <Modal width={560} labelledBy={titleId} className="hi-dialog" onBackdrop={close} onEscape={close}>
      <ModalHeader id={titleId} icon="folder" title="导入主机" onClose={close} />
      <div className="modal-body hi-body">
        <p className="hi-source" title={preview.path}>
          {sourceText(preview)}
        </p>
        {problem && (
          <p className="banner banner-err" role="alert">
            {problem}
          </p>
        )}
        <p className="hi-summary">
          <span>{summaryText(preview)}</span>
          <strong className="hi-count">本次将导入 {count} 台</strong>
        </p>
        {preview.candidates.length === 0 ? (
          <p className="hi-none">没有可导入的主机</p>
        ) : (
          <ul className="hi-list" aria-label="解析出的主机">
            {preview.candidates.map((candidate, index) => (
              <li key={index} className="hi-item">
                <span className="hi-alias">{candidate.alias}</span>
                <span className="hi-endpoint">{candidateEndpoint(candidate)}</span>
                <span className="hi-tags">
                  {candidate.keyPath && (
                    <span className="hi-tag" title={candidate.keyPath}>
                      <KeyGlyph />
                      私钥
                    </span>
                  )}
                  {candidate.jump && (
                    <span className="hi-tag jump" title={`ProxyJump: ${candidate.jump}`}>
                      <JumpGlyph />
                      跳板
                    </span>
                  )}
                </span>
              </li>
            ))}
          </ul>
        )}
        {warnings.shown.length > 0 && (
          <ul className="hi-warnings">
            {warnings.shown.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
            {warnings.hidden && <li className="hi-more">{warnings.hidden}</li>}
          </ul>
        )}
        <p className="banner banner-info hi-note">导入的主机不含密码：有私钥的按密钥认证，其余按本机 SSH Agent 认证，可稍后逐台编辑。</p>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" onClick={close} disabled={busy}>
          取消
        </button>
        <button type="button" className="button primary" disabled={busy || count === 0} onClick={() => void run()} data-autofocus={count > 0 ? true : undefined}>
          {busy ? '导入中…' : `导入 ${count} 台`}
        </button>
      </footer>
    </Modal>
  );
}
