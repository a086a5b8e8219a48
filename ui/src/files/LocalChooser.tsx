// The page's own chooser of local files and folders, used where the shell has no native
// dialog. It walks the folders of this machine through `local_list_dir`, starting at home.

import { useEffect, useId, useState } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import { useChooser, type ChooserMode, type ChooserRequest } from './chooser';
import { canTick, choosesOne, chosenPaths, listed } from './chooserRules';
import { formatFullTime, formatShortTime, formatSize } from './format';
import { FileIcon } from './icons';
import type { LocalListing } from './types';
import './files.css';

function useLocalFolder() {
  const [listing, setListing] = useState<LocalListing | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const open = (path?: string) => {
    invoke('local_list_dir', path === undefined ? {} : { path }).then(
      (next) => {
        setListing(next);
        setProblem(null);
      },
      (error) => setProblem(errorText(error)),
    );
  };
  useEffect(() => open(), []);
  return { listing, problem, open };
}

interface EntriesProps {
  listing: LocalListing | null;
  extensions: readonly string[] | undefined;
  mode: ChooserMode;
  ticked: readonly string[];
  onTick: (path: string) => void;
  onEnter: (path: string) => void;
  onName: (name: string) => void;
}

// A click ticks what the mode may choose (in a save chooser it takes a file's name); a
// double click opens a folder.
function ChooserEntries({ listing, extensions, mode, ticked, onTick, onEnter, onName }: EntriesProps) {
  const entries = listing ? listed(listing.entries, extensions) : [];
  return (
    <ul className="chooser-list" data-testid="chooser-list">
      {listing && entries.length === 0 && <li className="file-empty">空目录</li>}
      {entries.map((entry) => {
        const on = ticked.includes(entry.path);
        const click = () => {
          if (canTick(mode, entry)) onTick(entry.path);
          else if (mode === 'save' && !entry.isDir) onName(entry.name);
        };
        return (
          <li
            key={entry.path}
            className={on ? 'chooser-row selected' : 'chooser-row'}
            data-name={entry.name}
            aria-selected={on}
            onClick={click}
            onDoubleClick={() => entry.isDir && onEnter(entry.path)}
          >
            <FileIcon name={entry.isDir ? 'folder' : 'file'} className={entry.isDir ? 'file-icon dir' : 'file-icon'} />
            <span className="file-name">{entry.name}</span>
            <span className="file-size">{entry.isDir ? '' : formatSize(entry.size)}</span>
            <span className="file-time" title={formatFullTime(entry.modified)}>
              {formatShortTime(entry.modified)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}

function ChooserBody({ request, settle }: { request: ChooserRequest; settle: (paths: string[] | null) => void }) {
  const titleId = useId();
  const { listing, problem, open } = useLocalFolder();
  const [ticked, setTicked] = useState<string[]>([]);
  const [name, setName] = useState(request.defaultName ?? '');
  const enter = (path: string) => {
    setTicked([]);
    open(path);
  };
  const toggle = (path: string) =>
    setTicked((now) => (now.includes(path) ? now.filter((p) => p !== path) : choosesOne(request.mode) ? [path] : [...now, path]));
  const answer = listing ? chosenPaths(request.mode, listing.path, ticked, name) : null;
  const cancel = () => settle(null);

  return (
    <Modal width={560} labelledBy={titleId} className="local-chooser" onBackdrop={cancel} onEscape={cancel}>
      <ModalHeader id={titleId} title={request.title} onClose={cancel} />
      <div className="modal-body">
        <div className="chooser-path">
          <button type="button" className="icon-button small" aria-label="上级目录" data-tip="上级目录" disabled={!listing?.parent} onClick={() => listing?.parent && enter(listing.parent)}>
            <FileIcon name="up" />
          </button>
          <span className="chooser-folder" title={listing?.path}>
            {listing?.path ?? '加载中…'}
          </span>
        </div>
        {problem && <p className="banner banner-err">{problem}</p>}
        <ChooserEntries listing={listing} extensions={request.extensions} mode={request.mode} ticked={ticked} onTick={toggle} onEnter={enter} onName={setName} />
        {request.mode === 'save' && (
          <label className="field">
            <span className="field-label">文件名</span>
            <input className="input" value={name} spellCheck={false} onChange={(e) => setName(e.target.value)} />
          </label>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" onClick={cancel}>
          取消
        </button>
        <button type="button" className="button primary" disabled={answer === null} onClick={() => answer && settle(answer)}>
          {request.mode === 'save' ? '保存' : '确定'}
        </button>
      </footer>
    </Modal>
  );
}

export function LocalChooser() {
  const pending = useChooser((s) => s.pending);
  if (!pending) return null;
  return <ChooserBody key={pending.id} request={pending.request} settle={pending.settle} />;
}
