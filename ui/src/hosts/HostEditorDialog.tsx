// The host editor: creates or edits one host record. Problems, from the checks or the
// back end, appear in the banner at the top and the dialog stays open.

import { useEffect, useId, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { errorText } from '../ipc/errors';
import { useSettings } from '../settings';
import { useHosts } from '../stores/hosts';
import { choosePath } from './choosePath';
import { readEditorHosts, saveHostEditor } from './editorActions';
import { closeHostEditor, useHostEditor, type EditorTarget } from './editorStore';
import { ENCODINGS, hostToForm, newHostForm, validateHostForm, type HostForm } from './hostForm';
import { FileGlyph } from './icons';
import { tagOptions, type TagChoice } from './tagChoice';
import { TagSelector } from './TagSelector';
import type { AuthType, HostRecord, ProxyType, TagRecord } from './types';
import './hosts.css';

export function HostEditorDialog() {
  const target = useHostEditor((s) => s.target);
  return target ? <EditorBody key={target.serial} target={target} /> : null;
}

interface Loaded {
  form: HostForm;
  ownTags: TagRecord[];
}

function EditorBody({ target }: { target: EditorTarget }) {
  const editing = target.hostId !== null;
  const defaultPort = useSettings((s) => s['connection.defaultPort']);
  const groups = useHosts((s) => s.groups);
  const allTags = useHosts((s) => s.tags);
  const [loaded, setLoaded] = useState<Loaded | null>(() =>
    editing ? null : { form: newHostForm(defaultPort, target.groupId), ownTags: [] },
  );
  const [choice, setChoice] = useState<TagChoice>({ created: [], selected: [] });
  const [hosts, setHosts] = useState<HostRecord[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const [invalid, setInvalid] = useState<keyof HostForm | null>(null);
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const ids = useId();
  const fields = useRef<HTMLFormElement>(null);

  useEffect(() => {
    let live = true;
    readEditorHosts(target.hostId).then(
      ({ hosts: all, host }) => {
        if (!live) return;
        setHosts(all);
        if (!host) return;
        setLoaded({ form: hostToForm(host), ownTags: host.tags });
        setChoice({ created: [], selected: host.tags.map((tag) => tag.id) });
      },
      (error: unknown) => {
        if (live) setProblem(errorText(error));
      },
    );
    return () => {
      live = false;
    };
  }, [target.hostId]);

  // An edited host's form arrives after the dialog took the focus; the alias takes it then.
  const formShown = loaded !== null;
  useEffect(() => {
    if (formShown && editing) fields.current?.querySelector<HTMLElement>('[name="alias"]')?.focus();
  }, [formShown, editing]);

  const options = useMemo(() => tagOptions(allTags, choice.created, loaded?.ownTags ?? []), [allTags, choice.created, loaded]);
  const form = loaded?.form ?? null;
  const close = () => {
    if (!busy) closeHostEditor();
  };
  const update = <K extends keyof HostForm>(key: K, value: HostForm[K]) => {
    setLoaded((previous) => previous && { ...previous, form: { ...previous.form, [key]: value } });
    if (invalid === key) setInvalid(null);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!form || busy) return;
    const found = validateHostForm(form);
    if (found) {
      setProblem(found.text);
      setInvalid(found.field);
      fields.current?.querySelector<HTMLElement>(`[name="${found.field}"]`)?.focus();
      return;
    }
    setBusy(true);
    setProblem(null);
    try {
      await saveHostEditor({ form, choice, hostId: target.hostId, defaultPort }, setChoice);
    } catch (error) {
      setProblem(errorText(error));
      setBusy(false);
    }
  };

  const browseKey = () =>
    void choosePath(
      { mode: 'open', title: '选择私钥文件', filters: [{ name: '私钥文件', extensions: ['pem', 'key', 'ppk'] }], placeholder: '~/.ssh/id_ed25519' },
      (path) => update('keyPath', path),
    );

  const text = (key: 'alias' | 'address' | 'username' | 'term' | 'startupCommand' | 'proxyHost' | 'proxyUsername', placeholder: string, autofocus = false) =>
    form && (
      <input
        id={`${ids}-${key}`}
        name={key}
        className={invalid === key ? 'input invalid' : 'input'}
        value={form[key]}
        placeholder={placeholder}
        autoComplete="off"
        spellCheck={false}
        data-autofocus={autofocus ? true : undefined}
        onChange={(event) => update(key, event.target.value)}
      />
    );
  const secret = (key: 'password' | 'keyPassphrase' | 'proxyPassword', placeholder: string) =>
    form && (
      <input
        id={`${ids}-${key}`}
        name={key}
        type="password"
        className="input"
        value={form[key]}
        placeholder={placeholder}
        autoComplete="new-password"
        onChange={(event) => update(key, event.target.value)}
      />
    );
  const number = (key: 'port' | 'proxyPort', placeholder?: string) =>
    form && (
      <input
        id={`${ids}-${key}`}
        name={key}
        type="number"
        min={1}
        max={65535}
        className="input"
        value={form[key]}
        placeholder={placeholder}
        onChange={(event) => update(key, event.target.value)}
      />
    );
  const field = (key: keyof HostForm | 'tags', label: string, span: number, control: ReactNode) => (
    <div className={`he-field span-${span}`} key={key}>
      <label className="field-label" htmlFor={`${ids}-${key}`}>
        {label}
      </label>
      {control}
    </div>
  );

  return (
    <Modal width={520} labelledBy={titleId} className="he-dialog" onBackdrop={close}>
      <form onSubmit={save} noValidate ref={fields}>
        <ModalHeader id={titleId} icon="server" title={editing ? '编辑主机' : '新建主机'} onClose={close} />
        <div className="modal-body he-body">
          {problem && (
            <p className="banner banner-err he-problem" role="alert">
              {problem}
            </p>
          )}
          {!form ? (
            !problem && <p className="he-loading">加载中…</p>
          ) : (
            <div className="he-grid">
              {field('alias', '别名', 6, text('alias', 'web-01', true))}
              {field('address', '地址', 4, text('address', '10.0.0.5 或 example.com'))}
              {field('port', '端口', 2, number('port'))}
              {field('username', '用户名', 3, text('username', 'root'))}
              {field('authType', '认证方式', 3,
                <select id={`${ids}-authType`} name="authType" className="input select" value={form.authType}
                  onChange={(event) => update('authType', event.target.value as AuthType)}>
                  <option value="password">密码</option>
                  <option value="key">私钥</option>
                  <option value="agent">SSH Agent</option>
                </select>)}
              {form.authType === 'password' &&
                field('password', '密码', 6, secret('password', editing ? '留空表示不修改已保存的密码' : '将加密保存在本机'))}
              {form.authType === 'key' &&
                field('keyPath', '私钥文件', 6,
                  <div className="he-file">
                    <input id={`${ids}-keyPath`} name="keyPath" className={invalid === 'keyPath' ? 'input invalid' : 'input'}
                      value={form.keyPath} readOnly placeholder="未选择" />
                    <button type="button" className="button" onClick={browseKey}>
                      <FileGlyph />
                      浏览
                    </button>
                  </div>)}
              {form.authType === 'key' &&
                field('keyPassphrase', '密钥口令', 6, secret('keyPassphrase', editing ? '留空表示不修改' : '留空表示私钥未加密'))}
              {form.authType === 'agent' && (
                <p className="banner banner-info span-6">使用 Windows OpenSSH Agent 或 Pageant 中已加载的密钥，无需填写密码或私钥</p>
              )}
              {field('groupId', '分组', 3,
                <select id={`${ids}-groupId`} name="groupId" className="input select" value={form.groupId ?? ''}
                  onChange={(event) => update('groupId', event.target.value === '' ? null : Number(event.target.value))}>
                  <option value="">无分组（根层）</option>
                  {groups.map((group) => (
                    <option key={group.id} value={group.id}>{group.name}</option>
                  ))}
                </select>)}
              {field('term', 'TERM', 3, text('term', '留空使用 xterm-256color'))}
              {field('encoding', '远端字符集', 2,
                <select id={`${ids}-encoding`} name="encoding" className="input select" value={form.encoding}
                  onChange={(event) => update('encoding', event.target.value)}>
                  {ENCODINGS.map((encoding) => (
                    <option key={encoding.value} value={encoding.value}>{encoding.label}</option>
                  ))}
                </select>)}
              {field('startupCommand', '启动命令', 4, text('startupCommand', '登录后自动执行，例如 cd /var/log'))}
              {field('jumpHostId', '跳板机', 3,
                <select id={`${ids}-jumpHostId`} name="jumpHostId" className="input select" value={form.jumpHostId ?? ''}
                  onChange={(event) => update('jumpHostId', event.target.value === '' ? null : Number(event.target.value))}>
                  <option value="">不使用跳板</option>
                  {hosts.filter((host) => host.id !== target.hostId).map((host) => (
                    <option key={host.id} value={host.id}>{`${host.alias}（${host.address}）`}</option>
                  ))}
                </select>)}
              {field('proxyType', '出站代理', 3,
                <select id={`${ids}-proxyType`} name="proxyType" className="input select" value={form.proxyType}
                  onChange={(event) => update('proxyType', event.target.value as ProxyType)}>
                  <option value="none">不使用代理</option>
                  <option value="http">HTTP CONNECT</option>
                  <option value="socks5">SOCKS5</option>
                </select>)}
              {form.proxyType !== 'none' && (
                <>
                  {field('proxyHost', '代理地址', 4, text('proxyHost', '127.0.0.1'))}
                  {field('proxyPort', '代理端口', 2, number('proxyPort', '8080'))}
                  {field('proxyUsername', '代理用户名', 3, text('proxyUsername', '可选'))}
                  {field('proxyPassword', '代理密码', 3, secret('proxyPassword', editing ? '留空表示不修改' : '可选，将加密保存'))}
                </>
              )}
              {field('tags', '标签', 6, <TagSelector id={`${ids}-tags`} options={options} choice={choice} onChange={setChoice} />)}
              {field('note', '备注', 6,
                <textarea id={`${ids}-note`} name="note" className="input textarea" rows={2} value={form.note}
                  placeholder="用途说明、环境信息等" onChange={(event) => update('note', event.target.value)} />)}
            </div>
          )}
        </div>
        <footer className="modal-footer">
          <button type="button" className="button" onClick={close} disabled={busy}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={busy || !form}>
            {busy ? '保存中…' : '保存'}
          </button>
        </footer>
      </form>
    </Modal>
  );
}
