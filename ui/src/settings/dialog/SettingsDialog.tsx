// The settings dialog: pages on the left, the page on the right, a draft that applies
// nothing until saved, the discard confirmation, and tidying of background copies.

import { useRef, useState, type RefObject } from 'react';
import { Modal, ModalHeader } from '../../dialogs/Modal';
import { Icon } from '../../frame/Icon';
import { errorText } from '../../ipc/errors';
import { invoke } from '../../ipc/invoke';
import { toast } from '../../stores/toasts';
import { settings, useSettings } from '..';
import type { SettingPath, Settings } from '../catalogue';
import { AppearancePage } from './AppearancePage';
import { PAGES, copiesToDelete, editDraft, isDirty, resetKeys, saveNotice, startDraft, type PageId } from './draft';
import { SecurityPage } from './SecurityPage';
import { ConnectionPage, StatusPage, TransferPage } from './SimplePages';
import { TerminalPage } from './TerminalPage';
import type { PageProps } from './types';
import './settings.css';

// A copy that cannot be deleted now is only a stray file; the save or discard stands.
function dropCopies(paths: readonly string[]): Promise<unknown> {
  return Promise.all(paths.map((path) => invoke('delete_terminal_background', { path }).catch(() => undefined)));
}

function DiscardConfirm({ onDiscard, onKeep }: { onDiscard: () => void; onKeep: () => void }) {
  return (
    <Modal width={420} label="有未保存的修改" onBackdrop={onKeep} onEscape={onKeep}>
      <ModalHeader icon="warning" tone="warn" title="有未保存的修改" />
      <div className="modal-body">
        <p className="banner banner-warn">关闭将丢弃本次所有修改，且不会写入数据库。</p>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" data-autofocus onClick={onKeep}>
          继续编辑
        </button>
        <button type="button" className="button danger" onClick={onDiscard}>
          放弃修改
        </button>
      </footer>
    </Modal>
  );
}

function PageView({ id, page, remember }: { id: PageId; page: PageProps; remember: (stored: string) => void }) {
  switch (id) {
    case 'appearance':
      return <AppearancePage {...page} remember={remember} />;
    case 'terminal':
      return <TerminalPage {...page} />;
    case 'connection':
      return <ConnectionPage {...page} />;
    case 'transfer':
      return <TransferPage {...page} />;
    case 'status':
      return <StatusPage {...page} />;
    case 'security':
      return <SecurityPage {...page} />;
  }
}

function useSave(chosen: RefObject<string[]>, onClose: () => void) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (values: Settings, resets: ReadonlySet<SettingPath>) => {
    setSaving(true);
    setError(null);
    const previous = settings.get()['terminal.backgroundImage'];
    try {
      const changed = await settings.save(values, resets);
      await dropCopies(copiesToDelete(chosen.current, previous, settings.get()['terminal.backgroundImage']));
      const notice = saveNotice(changed, resets.size > 0);
      toast[notice.kind](notice.text);
      onClose();
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  };
  return { saving, error, save };
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const current = useSettings((s) => s);
  const [draft, setDraft] = useState(() => startDraft(settings.get()));
  const [pageId, setPageId] = useState<PageId>('appearance');
  const [confirming, setConfirming] = useState(false);
  const chosen = useRef<string[]>([]);
  const { saving, error, save } = useSave(chosen, onClose);
  const dirty = isDirty(draft, current);

  const discard = () => {
    void dropCopies(copiesToDelete(chosen.current, '', null));
    onClose();
  };
  const requestClose = () => (dirty ? setConfirming(true) : discard());
  const page: PageProps = {
    draft,
    edit: (path, value) => setDraft((d) => editDraft(d, path, value)),
    reset: (keys) => setDraft((d) => resetKeys(d, keys)),
  };
  const remember = (stored: string) => void chosen.current.push(stored);

  return (
    <Modal width={860} label="设置" className="settings-dialog" onBackdrop={requestClose} onEscape={requestClose}>
      <header className="modal-header settings-header">
        <h2 className="modal-title">设置</h2>
        {dirty && <span className="settings-dirty">有未保存的修改</span>}
        <button type="button" className="icon-button modal-close" aria-label="关闭" onClick={requestClose}>
          <Icon name="close" size={15} />
        </button>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="设置页面">
          {PAGES.map((p) => (
            <button key={p.id} type="button" className={p.id === pageId ? 'on' : ''} aria-current={p.id === pageId ? 'page' : undefined} onClick={() => setPageId(p.id)}>
              {p.label}
            </button>
          ))}
        </nav>
        <div className="settings-page" key={pageId}>
          <PageView id={pageId} page={page} remember={remember} />
        </div>
      </div>
      <footer className="modal-footer settings-footer">
        {error && <p className="field-error settings-error">{error}</p>}
        <button type="button" className="button" onClick={requestClose}>
          关闭
        </button>
        <button type="button" className="button primary" disabled={!dirty || saving} onClick={() => void save(draft.values, draft.resets)}>
          {saving ? '保存中…' : '保存'}
        </button>
      </footer>
      {confirming && <DiscardConfirm onDiscard={discard} onKeep={() => setConfirming(false)} />}
    </Modal>
  );
}
