// The code editor of one editor tab. Created with the tab's text (or the file's content
// while the tab has none), it takes focus, hands its document back as the tab's text and
// then its changes (a burst of typing at once); the language arrives when its module has
// loaded.

import { EditorView } from '@codemirror/view';
import { useEffect, useRef } from 'react';
import { currentTheme, THEME_CHANGE_EVENT } from '../theme/apply';
import { loadLanguage } from './languages';
import { dropText, flushText, holdText } from './liveText';
import { useEditor } from './index';
import type { EditorTab } from './tabModel';
import { decodeContent } from './text';
import { editorTheme, languageSlot, themeSlot, widgetExtensions } from './widget';

const isDark = () => currentTheme().mode !== 'light';

function initialDoc(tab: EditorTab): string {
  return tab.text !== '' || tab.meta.contentBase64 === '' ? tab.text : decodeContent(tab.meta.contentBase64);
}

const HAND_OVER_MS = 150;

// Every change reaches the store; a burst of them as one hand-over when typing pauses.
function textHandOver(tabId: string): (view: EditorView) => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return (view) => {
    const handOver = () => {
      clearTimeout(timer);
      dropText(tabId);
      useEditor.getState().setText(tabId, view.state.doc.toString());
    };
    holdText(tabId, handOver);
    clearTimeout(timer);
    timer = setTimeout(handOver, HAND_OVER_MS);
  };
}

function createView(parent: HTMLElement, tab: EditorTab): EditorView {
  const store = useEditor.getState;
  const view = new EditorView({
    parent,
    doc: initialDoc(tab),
    extensions: widgetExtensions(
      {
        readOnly: tab.meta.readOnly,
        softLimit: tab.meta.softLimitMode,
        onSave: () => store().requestSave(tab.id),
        onChange: textHandOver(tab.id),
      },
      isDark(),
    ),
  });
  view.focus();
  store().finishLoading(tab.id, view.state.doc.toString());
  return view;
}

export function CodeEditor({ tab }: { tab: EditorTab }) {
  const host = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const view = createView(host.current!, tab);
    let live = true;
    void loadLanguage(tab.meta.language, tab.meta.softLimitMode)?.then(
      (support) => live && view.dispatch({ effects: languageSlot.reconfigure(support) }),
      (error: unknown) => console.error('editor: language support failed to load', error),
    );
    const restyle = () => view.dispatch({ effects: themeSlot.reconfigure(editorTheme(isDark())) });
    window.addEventListener(THEME_CHANGE_EVENT, restyle);
    return () => {
      live = false;
      flushText();
      window.removeEventListener(THEME_CHANGE_EVENT, restyle);
      view.destroy();
    };
    // The editor is made once per tab and document; the dialog keys it by both.
  }, []);

  return <div ref={host} className="code-editor" />;
}
