// The dialogs around a save: elevation (sudo, with a password only where allowed),
// conflict (the remote text, reload or force) and error; and the close confirmation.
// "取消" is focused first in each, so a stray Enter never writes anything.

import { useId, useState, type ReactNode } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import type { IconName } from '../frame/Icon';
import { useAppStore } from '../stores/app';
import { firstLines } from './decisions';
import { useEditor } from './index';
import type { EditorDialog } from './store';
import type { EditorTab } from './tabModel';

function SaveModal(props: { title: string; icon: IconName; tone: 'warn' | 'err'; width?: number; children: ReactNode; buttons: ReactNode }) {
  const titleId = useId();
  const cancel = useEditor.getState().dismissDialog;
  return (
    <Modal width={props.width ?? 520} labelledBy={titleId} onBackdrop={cancel} onEscape={cancel}>
      <ModalHeader id={titleId} icon={props.icon} tone={props.tone} title={props.title} />
      <div className="modal-body">{props.children}</div>
      <footer className="modal-footer">
        <button type="button" className="button" data-autofocus onClick={cancel}>
          取消
        </button>
        {props.buttons}
      </footer>
    </Modal>
  );
}

function ElevationDialog({ tab, force }: { tab: EditorTab; force: boolean }) {
  const allowPassword = useAppStore((s) => s.allowSudoPassword);
  const [password, setPassword] = useState('');
  const fieldId = useId();
  const save = useEditor.getState().save;
  const passwordless = () => {
    setPassword('');
    void save(tab.id, force, { mode: 'passwordless' });
  };
  const withPassword = () => {
    const typed = password;
    setPassword('');
    void save(tab.id, force, { mode: 'password', password: typed });
  };
  const buttons = (
    <>
      <button type="button" className="button primary" onClick={passwordless}>
        免密 sudo 保存
      </button>
      {password !== '' && (
        <button type="button" className="button primary" onClick={withPassword}>
          使用密码提权保存
        </button>
      )}
    </>
  );
  return (
    <SaveModal title="需要提权保存" icon="shield" tone="warn" buttons={buttons}>
      <p className="banner banner-warn">当前账号对该文件没有写权限。保存前会先备份原文件，并以 sudo 在目标同目录原子替换。</p>
      <p className="editor-save-path mono">{tab.path}</p>
      {allowPassword && (
        <label className="field" htmlFor={fieldId}>
          <span className="field-label">sudo 密码（仅保存在内存中，用完即清零，不会写入日志或数据库）</span>
          <input
            id={fieldId}
            className="input"
            type="password"
            autoComplete="off"
            value={password}
            placeholder="留空并使用免密 sudo 时可直接点下方第一项"
            onChange={(event) => setPassword(event.target.value)}
          />
        </label>
      )}
    </SaveModal>
  );
}

function ConflictDialog({ tab, remoteText, elevation }: { tab: EditorTab } & Pick<Extract<EditorDialog, { kind: 'conflict' }>, 'remoteText' | 'elevation'>) {
  const { reload, save } = useEditor.getState();
  const buttons = (
    <>
      <button type="button" className="button" onClick={() => void reload(tab.id)}>
        重新加载远端内容
      </button>
      <button type="button" className="button danger" onClick={() => void save(tab.id, true, elevation)}>
        用我的内容强制覆盖（仍会备份）
      </button>
    </>
  );
  return (
    <SaveModal title="远端文件已被修改" icon="warning" tone="warn" buttons={buttons}>
      <p className="banner banner-warn">打开后该文件被其他进程修改。请确认差异后再决定如何处理。</p>
      <pre className="editor-remote-preview mono">{firstLines(remoteText)}</pre>
    </SaveModal>
  );
}

function ErrorDialog({ message }: { message: string }) {
  const buttons = (
    <button type="button" className="button primary" onClick={useEditor.getState().dismissDialog}>
      知道了
    </button>
  );
  return (
    <SaveModal title="保存失败" icon="error" tone="err" buttons={buttons}>
      <p className="banner banner-err">{message || '未知错误'}</p>
    </SaveModal>
  );
}

function CloseConfirm({ tab }: { tab: EditorTab }) {
  const buttons = (
    <button type="button" className="button danger" onClick={() => useEditor.getState().closeTab(tab.id)}>
      放弃修改并关闭
    </button>
  );
  return (
    <SaveModal title="关闭编辑器" icon="warning" tone="err" width={420} buttons={buttons}>
      <p className="banner banner-err">
        <b>{tab.name}</b> 有未保存的修改，关闭后将丢失这些改动。
      </p>
    </SaveModal>
  );
}

export function EditorDialogs({ dialog, tab }: { dialog: EditorDialog; tab: EditorTab }) {
  switch (dialog.kind) {
    case 'elevation':
      return <ElevationDialog tab={tab} force={dialog.force} />;
    case 'conflict':
      return <ConflictDialog tab={tab} remoteText={dialog.remoteText} elevation={dialog.elevation} />;
    case 'error':
      return <ErrorDialog message={dialog.message} />;
    case 'close':
      return <CloseConfirm tab={tab} />;
  }
}
