// One row of the listing: icon, name, size, time and its delete button.

import { memo, type MouseEvent } from 'react';
import { formatFullTime, formatShortTime, formatSize } from './format';
import { FileIcon } from './icons';
import { isEditable } from './names';
import type { DirEntry } from './types';

export const ROW_HEIGHT = 28;

export interface RowHandlers {
  onClick: (entry: DirEntry, event: MouseEvent) => void;
  onDoubleClick: (entry: DirEntry) => void;
  onContextMenu: (entry: DirEntry, event: MouseEvent) => void;
  onDelete: (entry: DirEntry) => void;
}

interface Props extends RowHandlers {
  entry: DirEntry;
  top: number;
  selected: boolean;
}

export const FileRow = memo(function FileRow({ entry, top, selected, onClick, onDoubleClick, onContextMenu, onDelete }: Props) {
  const editable = !entry.isDir && isEditable(entry.name);
  return (
    <div
      className={selected ? 'file-row selected' : 'file-row'}
      style={{ transform: `translateY(${top}px)` }}
      data-testid="file-row"
      data-name={entry.name}
      aria-selected={selected}
      onClick={(e) => onClick(entry, e)}
      onDoubleClick={() => onDoubleClick(entry)}
      onContextMenu={(e) => onContextMenu(entry, e)}
    >
      <FileIcon name={entry.isDir ? 'folder' : 'file'} className={entry.isDir ? 'file-icon dir' : 'file-icon'} />
      <span className="file-name" title={editable ? `${entry.path} · 双击编辑` : entry.path}>
        {entry.name}
      </span>
      <span className="file-size">{entry.isDir ? '—' : formatSize(entry.size)}</span>
      <span className="file-time" title={formatFullTime(entry.modified)}>
        {formatShortTime(entry.modified)}
      </span>
      <button
        type="button"
        className="icon-button small file-delete"
        aria-label="删除"
        data-tip="删除"
        onClick={(e) => {
          e.stopPropagation();
          onDelete(entry);
        }}
      >
        <FileIcon name="trash" size={13} />
      </button>
    </div>
  );
});
