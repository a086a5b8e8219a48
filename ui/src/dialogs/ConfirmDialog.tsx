// The generic confirmation: the question in a banner, "取消" focused first so a stray
// Enter never confirms, and a danger style for destructive answers.

import { useId } from 'react';
import { Modal, ModalHeader } from './Modal';
import type { ConfirmOptions } from './generic';

export function ConfirmDialog({ options, settle }: { options: ConfirmOptions; settle: (done: boolean) => void }) {
  const titleId = useId();
  const cancel = () => settle(false);
  const tone = options.danger ? 'err' : 'accent';
  return (
    <Modal width={420} labelledBy={titleId} onBackdrop={cancel} onEscape={cancel}>
      <ModalHeader id={titleId} icon={options.icon ?? (options.danger ? 'warning' : 'info')} tone={tone} title={options.title} />
      <div className="modal-body">
        <p className={`banner ${options.danger ? 'banner-err' : 'banner-info'}`}>{options.message}</p>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" data-autofocus onClick={cancel}>
          取消
        </button>
        <button type="button" className={options.danger ? 'button danger' : 'button primary'} onClick={() => settle(true)}>
          {options.confirmText ?? '确定'}
        </button>
      </footer>
    </Modal>
  );
}
