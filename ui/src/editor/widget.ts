// The code editor's configuration: the features the editor offers, its key bindings, and
// its look taken from the theme's CSS properties (so a theme change restyles it; only
// the light or dark base needs a reconfiguration).

import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, syntaxHighlighting } from '@codemirror/language';
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search';
import { Compartment, EditorState, type Extension } from '@codemirror/state';
import {
  crosshairCursor,
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  rectangularSelection,
} from '@codemirror/view';
import { tags as t } from '@lezer/highlight';

export function editorTheme(dark: boolean): Extension {
  return EditorView.theme(
    {
      '&': { backgroundColor: 'var(--bg-app)', color: 'var(--fg)', fontSize: '13px', height: '100%' },
      '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.6' },
      '.cm-content': { caretColor: 'var(--accent)' },
      '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--term-cursor)' },
      '.cm-gutters': { backgroundColor: 'var(--bg-panel)', color: 'var(--fg-faint)', border: 'none' },
      '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'var(--bg-hover)' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
        backgroundColor: 'var(--term-sel)',
      },
      '.cm-panels': { backgroundColor: 'var(--bg-panel)', color: 'var(--fg)' },
    },
    { dark },
  );
}

// Token colours from the terminal palette of the theme, so light and dark themes agree.
const HIGHLIGHT = HighlightStyle.define([
  { tag: [t.keyword, t.operatorKeyword, t.modifier], color: 'var(--term-magenta)' },
  { tag: [t.string, t.special(t.string), t.regexp], color: 'var(--term-green)' },
  { tag: [t.number, t.bool, t.null, t.atom], color: 'var(--term-yellow)' },
  { tag: [t.comment, t.meta], color: 'var(--fg-faint)', fontStyle: 'italic' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--term-blue)' },
  { tag: [t.typeName, t.className, t.namespace], color: 'var(--term-cyan)' },
  { tag: [t.propertyName, t.attributeName], color: 'var(--term-red)' },
  { tag: [t.tagName, t.heading], color: 'var(--term-red)', fontWeight: 'bold' },
  { tag: t.link, color: 'var(--term-blue)', textDecoration: 'underline' },
  { tag: t.invalid, color: 'var(--err)' },
]);

export interface WidgetOptions {
  readOnly: boolean;
  // Large files: no highlighting of the selection's other occurrences as it moves.
  softLimit: boolean;
  onSave: () => void;
  onChange: (view: EditorView) => void;
}

export const themeSlot = new Compartment();
export const languageSlot = new Compartment();

export function widgetExtensions(options: WidgetOptions, dark: boolean): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightActiveLine(),
    history(),
    drawSelection(),
    rectangularSelection(),
    crosshairCursor(),
    foldGutter(),
    indentOnInput(),
    bracketMatching(),
    options.softLimit ? [] : highlightSelectionMatches(),
    EditorView.lineWrapping,
    syntaxHighlighting(HIGHLIGHT),
    keymap.of([
      { key: 'Mod-s', preventDefault: true, run: () => (options.onSave(), true) },
      { key: 'Tab', run: indentMore, shift: indentLess },
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
      ...foldKeymap,
    ]),
    EditorState.readOnly.of(options.readOnly),
    EditorView.editable.of(!options.readOnly),
    // The dialog hands the first focus to the text, not to its buttons.
    EditorView.contentAttributes.of({ 'data-autofocus': '' }),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) options.onChange(update.view);
    }),
    themeSlot.of(editorTheme(dark)),
    languageSlot.of([]),
  ];
}
