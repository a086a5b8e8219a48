// The search bar over a terminal: incremental search as the text or the case toggle
// changes, Enter and Shift+Enter to step, Escape to close; closing clears the marks.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../frame/Icon';
import { TermIcon } from './icons';
import type { TerminalSession } from './session';
import { searchCounter, type SearchResults } from './view';

export interface SearchBarProps {
  session: TerminalSession;
  // Changes whenever the bar is asked for again, to take the focus back.
  request: number;
  onClose: () => void;
}

export function SearchBar({ session, request, onClose }: SearchBarProps) {
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [results, setResults] = useState<SearchResults | null>(null);

  useEffect(() => {
    session.onSearchResults(setResults);
    return () => {
      session.onSearchResults(null);
      session.clearSearch();
    };
  }, [session]);

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [request]);

  const searchAfresh = (text: string, matchCase: boolean) => {
    if (text === '') {
      session.clearSearch();
      setResults(null);
      return;
    }
    session.findAfresh(text, matchCase);
  };

  const step = (direction: 'next' | 'previous') => {
    if (query !== '') session.find(query, caseSensitive, direction);
  };

  const close = () => {
    onClose();
    session.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      step(event.shiftKey ? 'previous' : 'next');
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    }
  };

  const stuck = query === '' || !results || results.count === 0;
  return (
    <div className="term-search" role="search" aria-label="终端内搜索">
      <Icon name="search" size={14} className="term-search-icon" />
      <input
        ref={field}
        className="term-search-input"
        value={query}
        placeholder="搜索终端输出"
        aria-label="搜索终端输出"
        spellCheck={false}
        onChange={(event) => {
          setQuery(event.target.value);
          searchAfresh(event.target.value, caseSensitive);
        }}
        onKeyDown={onKeyDown}
      />
      <span className="term-search-count" aria-live="polite">
        {searchCounter(query, results)}
      </span>
      <button
        type="button"
        className={caseSensitive ? 'term-search-case on' : 'term-search-case'}
        title="区分大小写"
        aria-pressed={caseSensitive}
        onClick={() => {
          setCaseSensitive(!caseSensitive);
          searchAfresh(query, !caseSensitive);
        }}
      >
        Aa
      </button>
      <button type="button" className="icon-button small" aria-label="上一处 (Shift+Enter)" data-tip="上一处 (Shift+Enter)" disabled={stuck} onClick={() => step('previous')}>
        <TermIcon name="up" />
      </button>
      <button type="button" className="icon-button small" aria-label="下一处 (Enter)" data-tip="下一处 (Enter)" disabled={stuck} onClick={() => step('next')}>
        <TermIcon name="down" />
      </button>
      <button type="button" className="icon-button small" aria-label="关闭 (Esc)" data-tip="关闭 (Esc)" onClick={close}>
        <Icon name="close" size={13} />
      </button>
    </div>
  );
}
