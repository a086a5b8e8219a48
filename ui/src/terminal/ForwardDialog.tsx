// The port-forward dialog of the active tab: the host's saved rules, the session's running
// listeners, a row to save (and start) a rule, and starting, stopping and deleting.
// Failures are toasts; the dialog stays open and reloads after every action.

import { useEffect, useId, useState, type FormEvent } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { confirm } from '../dialogs/generic';
import { useActiveTab, type Tab } from '../stores/tabs';
import { useForwards } from './forwardStore';
import { checkEntry, deleteQuestion, FORWARD_KINDS, forwardEnds, forwardKey, forwardRows, type ForwardEntry, type ForwardKind, type ForwardRule, type RunningForward } from './forwards';
import { TermIcon } from './icons';
import './terminal.css';

function Route({ forward, running }: { forward: RunningForward; running: boolean }) {
  const [from, to] = forwardEnds(forward);
  return (
    <div className="fw-route">
      <code className="fw-end fw-local">{from}</code>
      <TermIcon name="arrow" size={14} />
      <code className="fw-end">{to}</code>
      {running && <span className="fw-badge">监听中</span>}
    </div>
  );
}

function NoHost({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  return (
    <Modal width={600} labelledBy={titleId} onBackdrop={onClose}>
      <ModalHeader id={titleId} icon="forward" title="端口转发" />
      <div className="modal-body">
        <p className="banner banner-info">请先选择一个主机</p>
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" data-autofocus onClick={onClose}>
          关闭
        </button>
      </footer>
    </Modal>
  );
}

const INITIAL_ENTRY: ForwardEntry = { kind: 'local', localPort: '8080', remoteHost: '127.0.0.1', remotePort: '80' };

// A remote forward's address is where the server listens, empty for its loopback: the
// local forward's default target would bind it to one address only.
function withKind(entry: ForwardEntry, kind: ForwardKind): ForwardEntry {
  if (kind === 'remote' && entry.kind !== 'remote' && entry.remoteHost === INITIAL_ENTRY.remoteHost) return { ...entry, kind, remoteHost: '' };
  if (kind === 'local' && entry.remoteHost === '') return { ...entry, kind, remoteHost: INITIAL_ENTRY.remoteHost };
  return { ...entry, kind };
}

function RemoteEnd({ entry, field }: { entry: ForwardEntry; field: (key: 'remoteHost' | 'remotePort') => { value: string; onChange: (event: { target: { value: string } }) => void } }) {
  const remote = entry.kind === 'remote';
  return (
    <>
      <label className="field">
        <span className="field-label">{remote ? '服务器监听地址' : '远端地址'}</span>
        <input className="input" spellCheck={false} placeholder={remote ? '留空：仅服务器本机' : undefined} {...field('remoteHost')} />
      </label>
      <label className="field fw-port">
        <span className="field-label">{remote ? '服务器端口' : '远端端口'}</span>
        <input className="input" inputMode="numeric" {...field('remotePort')} />
      </label>
      {remote && <p className="fw-remote-note">服务器在「服务器端口」监听，每个连接经 SSH 转回本机 127.0.0.1 的「本地端口」。</p>}
    </>
  );
}

function KindChoice({ kind, onChange }: { kind: ForwardKind; onChange: (kind: ForwardKind) => void }) {
  return (
    <div className="segmented fw-kinds" role="radiogroup" aria-label="转发类型">
      {FORWARD_KINDS.map(([id, text]) => (
        <button key={id} type="button" role="radio" aria-checked={kind === id} className={kind === id ? 'on' : ''} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function ForwardPanel({ tab, onClose }: { tab: Tab; onClose: () => void }) {
  const titleId = useId();
  const connected = tab.status === 'connected';
  const { id: sessionId, hostId } = tab;
  const rules = useForwards((s) => s.rules);
  const running = useForwards((s) => s.running);
  const { save: saveRule, start, stop, toggleAuto, remove: removeRule } = useForwards.getState();
  const [entry, setEntry] = useState(INITIAL_ENTRY);
  const [autoStart, setAutoStart] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    void useForwards.getState().open({ hostId, sessionId, connected });
  }, [hostId, sessionId, connected]);
  useEffect(() => useForwards.getState().close, []);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const checked = checkEntry(entry);
    if (!checked.ok) {
      setError(checked.error);
      return;
    }
    setError(null);
    setBusy(true);
    await saveRule(checked.forward, autoStart);
    setBusy(false);
  };

  const remove = async (rule: ForwardRule, isRunning: boolean) => {
    if (await confirm({ title: '删除转发规则', message: deleteQuestion(rule, isRunning), icon: 'trash', danger: true })) await removeRule(rule, isRunning);
  };

  const rows = forwardRows(rules ?? [], running);
  const field = (key: Exclude<keyof ForwardEntry, 'kind'>) => ({
    value: entry[key],
    onChange: (event: { target: { value: string } }) => setEntry({ ...entry, [key]: event.target.value }),
  });
  const startStop = (f: RunningForward, isRunning: boolean) => (
    <button
      type="button"
      className="button small"
      disabled={!connected}
      title={connected ? (isRunning ? '停止监听' : '启动监听') : '当前会话未连接'}
      onClick={() => void (isRunning ? stop(f) : start(f))}
    >
      {isRunning ? '停止' : '启动'}
    </button>
  );

  return (
    <Modal width={600} labelledBy={titleId} className="forward-dialog" onBackdrop={onClose}>
      <ModalHeader id={titleId} icon="forward" title="端口转发" onClose={onClose} />
      <div className="modal-body">
        <p className={connected ? 'banner banner-info' : 'banner banner-warn'}>
          {connected ? '规则按主机保存；勾选「自动」的规则会在每次连接建立后自动启动。' : '当前会话未连接：规则仍可编辑，连上后才能启动监听。'}
        </p>
        <form className="fw-entry" onSubmit={(event) => void save(event)} noValidate>
          <KindChoice kind={entry.kind} onChange={(kind) => setEntry(withKind(entry, kind))} />
          <label className="field fw-port">
            <span className="field-label">本地端口</span>
            <input className="input" inputMode="numeric" data-autofocus {...field('localPort')} />
          </label>
          {entry.kind !== 'dynamic' ? (
            <RemoteEnd entry={entry} field={field} />
          ) : (
            <p className="fw-socks-note">在 127.0.0.1 上提供 SOCKS5 / SOCKS4a 代理（无需认证），每个连接的目标由客户端指定，经服务器连出。</p>
          )}
          <div className="fw-entry-actions">
            <label className="fw-check" title="每次连接建立后自动启动">
              <input type="checkbox" checked={autoStart} onChange={(event) => setAutoStart(event.target.checked)} />
              连接后自动启动
            </label>
            {error && (
              <p className="field-error" role="alert">
                {error}
              </p>
            )}
            <button type="submit" className="button primary" disabled={busy}>
              {busy ? '保存中…' : connected ? '保存并启动' : '保存规则'}
            </button>
          </div>
        </form>
        <div className="list-box fw-list" data-testid="forward-list">
          {rules === null ? (
            <p className="list-empty">加载中…</p>
          ) : rows.rules.length === 0 && rows.unsaved.length === 0 ? (
            <div className="list-empty fw-empty">
              <p>还没有转发规则</p>
              <p className="fw-empty-note">保存后规则会跟着主机走，下次连接可以自动生效</p>
            </div>
          ) : (
            <>
              {rows.rules.map(({ rule, running: isRunning }) => (
                <div key={rule.id} className="list-row fw-row">
                  <Route forward={rule} running={isRunning} />
                  <div className="list-actions">
                    <label className="fw-check" title="每次连接时自动启动">
                      <input type="checkbox" checked={rule.autoStart} onChange={() => void toggleAuto(rule)} />
                      自动
                    </label>
                    {startStop(rule, isRunning)}
                    <button type="button" className="button small ghost danger-text" title="删除规则" onClick={() => void remove(rule, isRunning)}>
                      删除
                    </button>
                  </div>
                </div>
              ))}
              {rows.unsaved.map((f) => (
                <div key={`running-${forwardKey(f)}`} className="list-row fw-row">
                  <Route forward={f} running />
                  <div className="list-actions">{startStop(f, true)}</div>
                </div>
              ))}
            </>
          )}
        </div>
      </div>
    </Modal>
  );
}

export function ForwardDialog({ onClose }: { onClose: () => void }) {
  const tab = useActiveTab();
  return tab ? <ForwardPanel key={tab.id} tab={tab} onClose={onClose} /> : <NoHost onClose={onClose} />;
}
