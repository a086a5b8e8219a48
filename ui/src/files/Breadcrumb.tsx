// The shown folder as links: the root, then each segment's prefix.

import { Fragment } from 'react';
import { FileIcon } from './icons';
import { crumbs } from './paths';
import { navigate, useFiles } from './store';

export function Breadcrumb() {
  const path = useFiles((s) => s.path);
  const parts = crumbs(path);
  return (
    <nav className="file-crumbs" title={path} data-testid="breadcrumb">
      <button type="button" className="crumb crumb-home" aria-label="/" onClick={() => void navigate('/')}>
        <FileIcon name="home" size={13} />
      </button>
      {parts.length === 0 && <span className="crumb-sep">/</span>}
      {parts.map((c) => (
        <Fragment key={c.path}>
          <span className="crumb-sep">/</span>
          <button type="button" className="crumb" onClick={() => void navigate(c.path)}>
            {c.label}
          </button>
        </Fragment>
      ))}
    </nav>
  );
}
