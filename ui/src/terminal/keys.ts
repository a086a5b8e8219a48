// What a key pressed in the terminal does before the widget sees it: the search bar,
// copying a selection, swallowing Ctrl+Shift+C, and leaving Ctrl+V to the browser's paste,
// which the widget takes in as typed input.

export type KeyAction = 'search' | 'copy' | 'swallow' | 'paste' | 'widget';

export interface KeyInput {
  type: string;
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export function terminalKeyAction(event: KeyInput, hasSelection: boolean): KeyAction {
  if (event.type !== 'keydown' || !event.ctrlKey || event.altKey || event.metaKey) return 'widget';
  const key = event.key.toLowerCase();
  if (key === 'f' && event.shiftKey) return 'search';
  if (key === 'c') {
    if (hasSelection) return 'copy';
    return event.shiftKey ? 'swallow' : 'widget';
  }
  if (key === 'v' && !event.shiftKey) return 'paste';
  return 'widget';
}
