// The host editor's tag field: a trigger showing the chosen tags as pills, and a panel
// to toggle tags and to add one by name. A press outside or Escape closes the panel.

import { useEffect, useRef, useState } from 'react';
import { CheckGlyph, ChevronDownGlyph } from './icons';
import { addTypedTag, toggleTag, type TagChoice } from './tagChoice';
import type { TagRecord } from './types';

interface Props {
  id: string;
  options: TagRecord[];
  choice: TagChoice;
  onChange: (choice: TagChoice) => void;
}

export function TagSelector({ id, options, choice, onChange }: Props) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const byId = new Map(options.map((tag) => [tag.id, tag]));
  const chosen = choice.selected.map((tagId) => byId.get(tagId)).filter((tag) => tag !== undefined);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [open]);

  const add = () => {
    onChange(addTypedTag(choice, options, typed));
    setTyped('');
  };

  return (
    <div
      className="tag-select"
      ref={box}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open) {
          event.stopPropagation();
          setOpen(false);
        }
      }}
    >
      <button id={id} type="button" className="input tag-trigger" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen(!open)}>
        {chosen.length === 0 ? (
          <span className="tag-placeholder">选择标签</span>
        ) : (
          <span className="tag-pills">
            {chosen.map((tag) => (
              <span key={tag.id} className="tag-pill">
                <span className="tag-dot" style={{ background: tag.color }} />
                {tag.name}
              </span>
            ))}
          </span>
        )}
        <ChevronDownGlyph />
      </button>
      {open && (
        <div className="tag-panel">
          {options.length === 0 ? (
            <p className="tag-empty">还没有标签，可在下方输入名称新建</p>
          ) : (
            <ul className="tag-options" role="listbox" aria-multiselectable="true" aria-label="标签">
              {options.map((tag) => {
                const selected = choice.selected.includes(tag.id);
                return (
                  <li key={tag.id} role="option" aria-selected={selected}>
                    <button type="button" className={selected ? 'tag-option selected' : 'tag-option'} onClick={() => onChange(toggleTag(choice, tag.id))}>
                      <span className="tag-dot" style={{ background: tag.color }} />
                      <span className="tag-name">{tag.name}</span>
                      {selected && <CheckGlyph />}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <div className="tag-new">
            <input
              className="input"
              value={typed}
              placeholder="新建标签"
              aria-label="新建标签"
              spellCheck={false}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  add();
                }
              }}
            />
            <button type="button" className="button" onClick={add} disabled={typed.trim() === ''}>
              添加
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
