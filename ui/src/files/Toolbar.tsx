// The actions above the listing, the filter field and the sort buttons.

import { deleteEntries, downloadEntries, newFile, newFolder, renameEntry, uploadFiles, uploadFolders } from './actions';
import { FileIcon, type FileIconName } from './icons';
import { parentPath } from './paths';
import { SORT_LABELS, sortButton, type SortKey } from './sorting';
import { chooseSort, navigate, selectedEntries, useFiles } from './store';

function Tool({ icon, tip, disabled, onClick }: { icon: FileIconName; tip: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" className="icon-button small" aria-label={tip} data-tip={tip} disabled={disabled} onClick={onClick}>
      <FileIcon name={icon} />
    </button>
  );
}

function renameSelected(): void {
  const [entry] = selectedEntries();
  if (entry) renameEntry(entry);
}

function goUp(): void {
  const parent = parentPath(useFiles.getState().path);
  if (parent !== null) void navigate(parent, true);
}

export function Toolbar() {
  const count = useFiles((s) => s.selected.size);
  const path = useFiles((s) => s.path);
  return (
    <div className="file-toolbar" role="toolbar">
      <Tool icon="upload" tip="上传本地文件（可多选）" onClick={() => void uploadFiles()} />
      <Tool icon="uploadFolder" tip="上传本地文件夹（递归）" onClick={() => void uploadFolders()} />
      <Tool icon="download" tip={count > 1 ? '下载选中项到指定目录' : '下载选中的文件或目录'} disabled={count === 0} onClick={() => void downloadEntries()} />
      <Tool icon="rename" tip="重命名选中项" disabled={count !== 1} onClick={renameSelected} />
      <Tool icon="trash" tip="删除选中项" disabled={count === 0} onClick={() => void deleteEntries(selectedEntries())} />
      <Tool icon="newFile" tip="新建文件" onClick={newFile} />
      <Tool icon="newFolder" tip="新建目录" onClick={newFolder} />
      <Tool icon="up" tip="上级目录" disabled={parentPath(path) === null} onClick={goUp} />
    </div>
  );
}

const KEYS: SortKey[] = ['name', 'size', 'modified'];

export function FilterBar() {
  const filter = useFiles((s) => s.filter);
  const sortKey = useFiles((s) => s.sortKey);
  const sortDir = useFiles((s) => s.sortDir);
  return (
    <div className="file-filter">
      <input
        className="input file-filter-input"
        value={filter}
        placeholder="筛选当前目录"
        aria-label="筛选当前目录"
        spellCheck={false}
        onChange={(e) => useFiles.setState({ filter: e.target.value })}
      />
      <div className="file-sorts">
        {KEYS.map((key) => {
          const { text, title } = sortButton(key, sortKey, sortDir);
          return (
            <button key={key} type="button" className={key === sortKey ? 'sort-button active' : 'sort-button'} title={title} aria-label={SORT_LABELS[key]} onClick={() => chooseSort(key)}>
              {text}
            </button>
          );
        })}
      </div>
    </div>
  );
}
