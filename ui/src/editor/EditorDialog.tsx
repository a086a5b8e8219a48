// The editor dialog: a large modal over the window with the active editor tab, a switch
// between tabs, overlays while the session or file is not ready, the status line, badges,
// and the save and close buttons. Loaded on first use with the code editor.

import { Modal } from '../dialogs/Modal';
import { useTabs } from '../stores/tabs';
import { CodeEditor } from './CodeEditor';
import { saveDisabled } from './decisions';
import { useEditor } from './index';
import { EditorDialogs } from './SaveDialogs';
import { activeEditor, type EditorTab } from './tabModel';

function FileIcon() {
  return (
    <svg className="icon" width={17} height={17} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z" />
      <path d="M14 3v5h5M8.5 13h7M8.5 16.5h5" />
    </svg>
  );
}

function Header({ tab }: { tab: EditorTab }) {
  const tabs = useEditor((s) => s.tabs);
  const activate = useEditor((s) => s.activate);
  return (
    <header className="modal-header editor-header">
      <span className="modal-icon tone-accent">
        <FileIcon />
      </span>
      <div className="editor-heading">
        {tabs.length > 1 ? (
          <select className="input editor-switch" aria-label="切换编辑器" value={tab.id} onChange={(event) => activate(event.target.value)}>
            {tabs.map((t) => (
              <option key={t.id} value={t.id}>
                {`${t.alias} · ${t.name}${t.dirty ? ' ●' : ''}`}
              </option>
            ))}
          </select>
        ) : (
          <h2 className="modal-title">
            {tab.name}
          </h2>
        )}
        <span className="editor-where mono">{`${tab.alias} · ${tab.path}`}</span>
      </div>
    </header>
  );
}

function overlayText(tab: EditorTab, sessionStatus: string | undefined): string | null {
  if (sessionStatus === 'paused' || sessionStatus === 'connecting') return '等待连接后加载文件…';
  if (tab.loading) return '读取远端文件…';
  return tab.error;
}

function StatusLine({ tab }: { tab: EditorTab }) {
  const { meta } = tab;
  const eol = meta.eol === 'crlf' ? 'CRLF' : meta.eol === 'lf' ? 'LF' : '无换行';
  return (
    <div className="editor-status" aria-label="文件信息">
      <span>{meta.encoding.toUpperCase()}</span>
      <span>{meta.bom ? `${eol} · BOM` : eol}</span>
      <span>{meta.language}</span>
      <span>{meta.softLimitMode ? '简化模式' : '完整模式'}</span>
      {meta.warning && <span className="editor-warning">{meta.warning}</span>}
    </div>
  );
}

function Footer({ tab }: { tab: EditorTab }) {
  const blocked = useEditor((s) => s.saving || (s.dialog !== null && s.dialog.kind !== 'close'));
  const { requestClose, requestSave } = useEditor.getState();
  return (
    <footer className="modal-footer editor-footer">
      <span className="editor-badges">
        {tab.meta.readOnly && <span className="badge badge-warn">只读</span>}
        {tab.dirty && <span className="badge badge-accent">未保存</span>}
      </span>
      <button type="button" className="button" disabled={blocked} onClick={() => requestClose(tab.id)}>
        关闭
      </button>
      <button type="button" className="button primary" disabled={blocked || saveDisabled(tab.meta)} onClick={() => requestSave(tab.id)}>
        保存
      </button>
    </footer>
  );
}

export default function EditorDialog() {
  const tab = useEditor(activeEditor);
  const dialog = useEditor((s) => s.dialog);
  const sessionStatus = useTabs((s) => s.tabs.find((t) => t.id === tab?.sessionId)?.status);
  if (!tab) return null;
  const close = () => useEditor.getState().requestClose(tab.id);
  const overlay = overlayText(tab, sessionStatus);
  const dialogTab = dialog && useEditor.getState().tabs.find((t) => t.id === dialog.tabId);
  return (
    <Modal width={1100} label={`编辑文件 ${tab.name}`} className="editor-modal" onBackdrop={close} onEscape={close}>
      <Header tab={tab} />
      <div className="editor-body">
        <CodeEditor key={`${tab.id}:${tab.baseline.sha256}:${tab.baseline.mtime}`} tab={tab} />
        {overlay && <div className="editor-overlay">{overlay}</div>}
      </div>
      <StatusLine tab={tab} />
      <Footer tab={tab} />
      {dialog && dialogTab && <EditorDialogs dialog={dialog} tab={dialogTab} />}
    </Modal>
  );
}
