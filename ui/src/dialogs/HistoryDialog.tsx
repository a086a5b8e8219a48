// Command history and snippets: search the recorded commands of the current host or of
// all hosts, keep commands as named snippets, and send either to the active terminal.

import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { Icon } from '../frame/Icon';
import { relativeTime } from '../frame/format';
import { useHosts } from '../stores/hosts';
import { useActiveTab, useTabs } from '../stores/tabs';
import { toast } from '../stores/toasts';
import { writeToActiveTerminal } from '../terminal/writers';
import { Modal, ModalHeader } from './Modal';
import { confirm } from './generic';
import { useHistory } from './historyStore';
import { useSnippets } from './snippetStore';
import type { Snippet } from './types';

type Mode = 'history' | 'snippets';
type Scope = 'host' | 'all';

function useHostAlias(): (hostId: number) => string {
  const hosts = useHosts((s) => s.hosts);
  const recent = useHosts((s) => s.recent);
  const tabs = useTabs((s) => s.tabs);
  return (hostId) =>
    hosts.find((h) => h.id === hostId)?.alias ??
    recent.find((h) => h.id === hostId)?.alias ??
    tabs.find((t) => t.hostId === hostId)?.alias ??
    `主机 ${hostId}`;
}

// A tab whose terminal has not started yet has no session to write to either.
async function run(command: string, close: () => void): Promise<void> {
  try {
    if (await writeToActiveTerminal(`${command}\r`)) close();
    else toast.info('没有活动的会话');
  } catch (error) {
    toast.error(error);
  }
}

interface HistoryPaneProps {
  scope: Scope;
  setScope: (scope: Scope) => void;
  onSaveAsSnippet: (command: string) => void;
  onClose: () => void;
}

function HistoryPane({ scope, setScope, onSaveAsSnippet, onClose }: HistoryPaneProps) {
  const tab = useActiveTab();
  const aliasOf = useHostAlias();
  const [query, setQuery] = useState('');
  const entries = useHistory((s) => s.entries);
  const hostId = scope === 'host' && tab ? tab.hostId : null;
  const now = Math.floor(Date.now() / 1000);

  useEffect(() => {
    useHistory.getState().search({ hostId, query });
  }, [hostId, query]);
  useEffect(() => useHistory.getState().close, []);

  const clear = async () => {
    const message =
      hostId === null ? '确定清空全部主机的命令历史？此操作不可恢复。' : `确定清空「${aliasOf(hostId)}」的命令历史？此操作不可恢复。`;
    if (await confirm({ title: '清空命令历史', message, icon: 'trash', danger: true })) await useHistory.getState().clear();
  };

  let empty: string | null = null;
  if (entries === null) empty = '加载中…';
  else if (entries.length === 0) empty = query.trim() !== '' ? '没有匹配的命令' : '还没有命令记录';

  return (
    <>
      <div className="history-tools">
        <label className="search compact">
          <Icon name="search" size={14} className="search-icon" />
          <input
            className="search-input"
            type="search"
            value={query}
            placeholder="搜索命令"
            aria-label="搜索命令"
            spellCheck={false}
            data-autofocus
            onChange={(event) => setQuery(event.target.value)}
          />
        </label>
        <div className="segmented" role="group" aria-label="范围">
          <button
            type="button"
            className={scope === 'host' ? 'on' : ''}
            aria-pressed={scope === 'host'}
            title={tab ? '仅当前主机' : '没有选中的主机'}
            disabled={!tab}
            onClick={() => setScope('host')}
          >
            当前主机
          </button>
          <button type="button" className={scope === 'all' ? 'on' : ''} aria-pressed={scope === 'all'} title="跨全部主机" onClick={() => setScope('all')}>
            全部
          </button>
        </div>
      </div>
      <div className="list-box" data-testid="history-list">
        {empty !== null ? (
          <p className="list-empty">{empty}</p>
        ) : (
          entries!.map((entry) => (
            <div key={entry.id} className="list-row">
              <div className="list-main">
                <code className="list-command">{entry.command}</code>
                <span className="list-meta">
                  <span>{aliasOf(entry.hostId)}</span>
                  {entry.cwd && <span className="mono">{entry.cwd}</span>}
                  <span>{relativeTime(entry.createdAt, now)}</span>
                </span>
              </div>
              <div className="list-actions">
                <button type="button" className="button small ghost" onClick={() => onSaveAsSnippet(entry.command)}>
                  <Icon name="bookmark" size={13} />
                  存为片段
                </button>
                <button type="button" className="button small" title="发送到终端" onClick={() => void run(entry.command, onClose)}>
                  <Icon name="send" size={13} />
                  执行
                </button>
              </div>
            </div>
          ))
        )}
      </div>
      <footer className="modal-footer spread">
        <button type="button" className="button ghost danger-text" onClick={() => void clear()}>
          <Icon name="trash" size={14} />
          清空历史
        </button>
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
      </footer>
    </>
  );
}

function SnippetPane({ initialCommand, onClose }: { initialCommand: string; onClose: () => void }) {
  const snippets = useSnippets((s) => s.snippets);
  const [editing, setEditing] = useState<number | null>(null);
  const [name, setName] = useState('');
  const [command, setCommand] = useState(initialCommand);
  const [problem, setProblem] = useState<{ field: 'name' | 'command'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    void useSnippets.getState().open();
  }, []);

  const reset = () => {
    setEditing(null);
    setName('');
    setCommand('');
    setProblem(null);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (name.trim() === '') return setProblem({ field: 'name', text: '片段名称不能为空' });
    if (command.trim() === '') return setProblem({ field: 'command', text: '片段命令不能为空' });
    setBusy(true);
    if (await useSnippets.getState().save(editing, name, command)) reset();
    setBusy(false);
  };

  const remove = async (snippet: Snippet) => {
    const yes = await confirm({ title: '删除片段', message: `确定删除片段「${snippet.name}」？此操作不可恢复。`, icon: 'trash', danger: true });
    if (yes && (await useSnippets.getState().remove(snippet.id)) && editing === snippet.id) reset();
  };

  const edit = (snippet: Snippet) => {
    setEditing(snippet.id);
    setName(snippet.name);
    setCommand(snippet.command);
    setProblem(null);
    nameField.current?.focus();
  };

  const showCancel = editing !== null || name !== '' || command !== '';

  return (
    <>
      <form className="snippet-form" onSubmit={save}>
        <input
          ref={nameField}
          className={problem?.field === 'name' ? 'input invalid' : 'input'}
          value={name}
          placeholder="片段名称，例如 查看磁盘"
          aria-label="片段名称"
          spellCheck={false}
          data-autofocus
          onChange={(event) => {
            setName(event.target.value);
            setProblem(null);
          }}
        />
        <input
          className={problem?.field === 'command' ? 'input mono invalid' : 'input mono'}
          value={command}
          placeholder="命令内容，例如 df -h"
          aria-label="命令内容"
          spellCheck={false}
          onChange={(event) => {
            setCommand(event.target.value);
            setProblem(null);
          }}
        />
        <div className="snippet-form-actions">
          {problem && (
            <span className="field-error" role="alert">
              {problem.text}
            </span>
          )}
          {showCancel && (
            <button type="button" className="button" onClick={reset}>
              取消
            </button>
          )}
          <button type="submit" className="button primary" disabled={busy}>
            {editing !== null ? '保存修改' : '保存片段'}
          </button>
        </div>
      </form>
      <div className="list-box" data-testid="snippet-list">
        {snippets === null ? (
          <p className="list-empty">加载中…</p>
        ) : snippets.length === 0 ? (
          <p className="list-empty">还没有片段，填写名称和命令后保存</p>
        ) : (
          snippets.map((snippet) => (
            <div key={snippet.id} className={editing === snippet.id ? 'list-row editing' : 'list-row'}>
              <div className="list-main">
                <span className="list-name">{snippet.name}</span>
                <code className="list-command">{snippet.command}</code>
              </div>
              <div className="list-actions">
                <button type="button" className="icon-button small" aria-label="编辑片段" data-tip="编辑片段" onClick={() => edit(snippet)}>
                  <Icon name="edit" size={14} />
                </button>
                <button type="button" className="icon-button small danger-text" aria-label="删除片段" data-tip="删除片段" onClick={() => void remove(snippet)}>
                  <Icon name="trash" size={14} />
                </button>
                <button type="button" className="button small" title="发送到终端" onClick={() => void run(snippet.command, onClose)}>
                  <Icon name="send" size={13} />
                  执行
                </button>
              </div>
            </div>
          ))
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" onClick={onClose}>
          关闭
        </button>
      </footer>
    </>
  );
}

export function HistoryDialog({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  const tab = useActiveTab();
  const [mode, setMode] = useState<Mode>('history');
  const [scope, setScope] = useState<Scope>(tab ? 'host' : 'all');
  const [draftCommand, setDraftCommand] = useState('');
  const hostScoped = scope === 'host' && tab !== null;
  const title = mode === 'snippets' ? '常用命令片段' : hostScoped ? `命令历史 · ${tab.alias}` : '命令历史';

  return (
    <Modal width={620} labelledBy={titleId} className="history-dialog" onBackdrop={onClose}>
      <ModalHeader id={titleId} icon={mode === 'history' ? 'history' : 'bookmark'} title={title} onClose={onClose} />
      <div className="history-switch">
        <div className="segmented" role="tablist">
          {(['history', 'snippets'] as const).map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={mode === m}
              className={mode === m ? 'on' : ''}
              onClick={() => {
                setDraftCommand('');
                setMode(m);
              }}
            >
              {m === 'history' ? '历史' : '片段'}
            </button>
          ))}
        </div>
      </div>
      {mode === 'history' ? (
        <HistoryPane
          scope={hostScoped ? 'host' : 'all'}
          setScope={setScope}
          onClose={onClose}
          onSaveAsSnippet={(command) => {
            setDraftCommand(command);
            setMode('snippets');
          }}
        />
      ) : (
        <SnippetPane key={draftCommand} initialCommand={draftCommand} onClose={onClose} />
      )}
    </Modal>
  );
}
