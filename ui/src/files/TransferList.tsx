// The transfers of this run, newest last, with progress, speed, what is left, "取消传输"
// and, for a failed one whose part files were kept, "继续传输".

import { Icon } from '../frame/Icon';
import { FileIcon } from './icons';
import { cancelTransfer, useFiles, useResume } from './store';
import { rowTexts, type Measured } from './transfers';

function ResumeButton({ id }: { id: number }) {
  const busy = useResume((s) => s.resuming.has(id));
  return (
    <button
      type="button"
      className="icon-button small"
      aria-label="继续传输"
      data-tip="继续传输"
      disabled={busy}
      onClick={() => void useResume.getState().resume(id)}
    >
      <Icon name="reload" size={12} />
    </button>
  );
}

function TransferRow({ t }: { t: Measured }) {
  const texts = rowTexts(t);
  return (
    <li className={`transfer-row state-${t.state}`} data-testid="transfer-row" data-state={t.state}>
      <div className="transfer-line">
        <FileIcon name={t.direction === 'upload' ? 'upload' : 'download'} size={13} className="transfer-icon" />
        <span className="transfer-name" title={t.remotePath}>
          {t.name}
        </span>
        <span className="transfer-status">{texts.status}</span>
        {t.cancellable && (
          <button type="button" className="icon-button small" aria-label="取消传输" data-tip="取消传输" onClick={() => cancelTransfer(t.id)}>
            <Icon name="close" size={12} />
          </button>
        )}
        {t.resumable && <ResumeButton id={t.id} />}
      </div>
      <div className="transfer-bar">
        <div className="transfer-fill" style={{ width: `${texts.bar}%` }} />
      </div>
      <div className="transfer-meta">
        <span>{texts.size}</span>
        {texts.speed && <span>{texts.speed}</span>}
        {texts.remaining && <span>{texts.remaining}</span>}
      </div>
      {texts.resumed && <p className={`transfer-resumed${t.restarted ? ' restarted' : ''}`}>{texts.resumed}</p>}
      {t.error && <p className="transfer-error">{t.error}</p>}
    </li>
  );
}

export function TransferList() {
  const transfers = useFiles((s) => s.transfers);
  if (transfers.length === 0) return null;
  return (
    <ul className="transfer-list" data-testid="transfers">
      {transfers.map((t) => (
        <TransferRow key={t.id} t={t} />
      ))}
    </ul>
  );
}
