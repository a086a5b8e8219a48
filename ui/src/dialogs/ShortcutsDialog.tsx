// The shortcuts dialog: the terminal's copy/paste rule and one row per shortcut with
// its combination drawn as key caps.

import { useId } from 'react';
import { SHORTCUTS, keyCaps } from '../frame/shortcuts';
import { Modal, ModalHeader } from './Modal';

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  return (
    <Modal width={440} labelledBy={titleId} onBackdrop={onClose} onEscape={onClose}>
      <ModalHeader id={titleId} icon="keyboard" title="快捷键" onClose={onClose} />
      <div className="modal-body">
        <p className="banner banner-info">终端内 Ctrl+C 在有选区时复制、无选区时中断进程；Ctrl+V 直接粘贴。</p>
        <ul className="shortcut-list">
          {SHORTCUTS.map((s) => (
            <li key={s.combo} className="shortcut-row">
              <span className="shortcut-text">{s.description}</span>
              <span className="keys">
                {keyCaps(s.combo).map((cap, i) => (
                  <kbd key={`${cap}-${i}`}>{cap}</kbd>
                ))}
              </span>
            </li>
          ))}
        </ul>
      </div>
    </Modal>
  );
}
