// Shown the first time the window goes to the tray: where the program went and how to
// quit it. It closes only through its button, which also hides the window.

import { useId } from 'react';
import { Modal, ModalHeader } from './Modal';

export function TrayHintDialog({ onAcknowledge }: { onAcknowledge: () => void }) {
  const titleId = useId();
  return (
    <Modal width={420} labelledBy={titleId}>
      <ModalHeader id={titleId} icon="tray" title="已最小化到托盘" />
      <div className="modal-body">
        <p className="dialog-text">
          Vorpex 会继续在后台运行，SSH 会话保持连接。
          <br />
          单击托盘图标可恢复窗口；右键托盘选择「退出 Vorpex」，或按 Ctrl+Q 才能真正退出。
        </p>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button primary" data-autofocus onClick={onAcknowledge}>
          知道了
        </button>
      </footer>
    </Modal>
  );
}
