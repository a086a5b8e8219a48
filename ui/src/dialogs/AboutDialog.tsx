// The about dialog: the logo, the product's description, version and author.

import { Logo } from '../frame/TerminalGlyph';
import { useAppStore } from '../stores/app';
import { Modal, ModalHeader } from './Modal';

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const info = useAppStore((s) => s.info);
  return (
    <Modal width={400} label="关于 Vorpex" onBackdrop={onClose} onEscape={onClose}>
      <ModalHeader title="关于" onClose={onClose} />
      <div className="modal-body about">
        <div className="about-logo">
          <Logo size={44} />
        </div>
        <p className="about-description">{info?.description ?? ''}</p>
        <dl className="about-rows">
          <div>
            <dt>版本</dt>
            <dd>{info?.version ?? ''}</dd>
          </div>
          <div>
            <dt>作者</dt>
            <dd>{info?.author ?? ''}</dd>
          </div>
        </dl>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button primary" data-autofocus onClick={onClose}>
          关闭
        </button>
      </footer>
    </Modal>
  );
}
