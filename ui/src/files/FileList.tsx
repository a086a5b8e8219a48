// The listing: column heads and only the rows in view, so a folder of tens of thousands
// of entries scrolls, sorts and filters without holding the page up.

import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { deleteEntries } from './actions';
import { FileRow, ROW_HEIGHT, type RowHandlers } from './FileRow';
import { entryMenu, openEntry, spaceMenu } from './menus';
import { clickEntry, useFiles } from './store';
import type { DirEntry } from './types';

const OVERSCAN = 8;

function useViewport(box: React.RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ top: 0, height: 400 });
  useEffect(() => {
    const el = box.current!;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    const observer = new ResizeObserver(update);
    observer.observe(el);
    el.addEventListener('scroll', update, { passive: true });
    update();
    return () => {
      observer.disconnect();
      el.removeEventListener('scroll', update);
    };
  }, [box]);
  return view;
}

function emptyText(loading: boolean, total: number, filter: string): string | null {
  if (loading && total === 0) return '加载中…';
  if (total === 0) return '空目录';
  return `没有匹配「${filter.trim()}」的条目`;
}

export function FileList({ rows }: { rows: readonly DirEntry[] }) {
  const box = useRef<HTMLDivElement>(null);
  const view = useViewport(box);
  const selected = useFiles((s) => s.selected);
  const loading = useFiles((s) => s.loading);
  const total = useFiles((s) => s.entries.length);
  const filter = useFiles((s) => s.filter);
  const order = useMemo(() => rows.map((r) => r.path), [rows]);

  const handlers: RowHandlers = useMemo(
    () => ({
      onClick: (entry, e) => clickEntry(order, entry.path, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }),
      onDoubleClick: openEntry,
      onContextMenu: (entry, e) => {
        e.preventDefault();
        e.stopPropagation();
        entryMenu(entry, e.clientX, e.clientY);
      },
      onDelete: (entry) => void deleteEntries([entry]),
    }),
    [order],
  );
  const onSpaceMenu = useCallback((e: MouseEvent) => {
    e.preventDefault();
    spaceMenu(e.clientX, e.clientY);
  }, []);

  const first = Math.max(0, Math.floor(view.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + view.height) / ROW_HEIGHT) + OVERSCAN);
  const visible = rows.slice(first, last);

  return (
    <div className="file-table">
      <div className="file-heads">
        <span className="file-name">名称</span>
        <span className="file-size">大小</span>
        <span className="file-time">修改时间</span>
      </div>
      <div className="file-scroll" ref={box} data-testid="file-list" onContextMenu={onSpaceMenu}>
        {rows.length === 0 ? (
          <p className="file-empty">{emptyText(loading, total, filter)}</p>
        ) : (
          <div className="file-rows" style={{ height: rows.length * ROW_HEIGHT }}>
            {visible.map((entry, i) => (
              <FileRow key={entry.path} entry={entry} top={(first + i) * ROW_HEIGHT} selected={selected.has(entry.path)} {...handlers} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
