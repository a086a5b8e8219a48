// The editor's place in the frame: nothing until an editor tab is active, then the
// dialog, whose code (with the code editor) is fetched the first time it is needed.

import { lazy, Suspense } from 'react';
import { useEditor } from './index';
// Small, and kept in the page's one stylesheet.
import './editor.css';

const EditorDialog = lazy(() => import('./EditorDialog'));

export function EditorHost() {
  const open = useEditor((s) => s.activeId !== null);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <EditorDialog />
    </Suspense>
  );
}
