// Page-wide behaviour of the frame: the keyboard shortcuts, and refreshing the host
// lists when the number of connected tabs changes (so recent hosts follow connects).

import { useEffect } from 'react';
import { openHostEditor } from '../hosts/editorStore';
import { useAppStore } from '../stores/app';
import { useHosts } from '../stores/hosts';
import { useTabs } from '../stores/tabs';
import { useUi } from '../stores/ui';
import { closeActiveTab, focusSearch, toggleFilePanel } from './actions';
import { findShortcut, isTypingTarget, type ShortcutAction } from './shortcuts';
import { quit } from './windowActions';

function perform(action: ShortcutAction): void {
  const tabs = useTabs.getState();
  const ui = useUi.getState();
  switch (action) {
    case 'focusSearch':
      return focusSearch();
    case 'newHost':
      return openHostEditor(null);
    case 'openSettings':
      return ui.openDialog('settings');
    case 'closeTab':
      return closeActiveTab();
    case 'toggleFilePanel':
      return toggleFilePanel();
    case 'openForwards':
      return ui.openDialog('forwards');
    case 'openHistory':
      return ui.openDialog('history');
    case 'firstTab':
      return tabs.activateIndex(0);
    case 'secondTab':
      return tabs.activateIndex(1);
    case 'nextTab':
      return tabs.nextTab();
    case 'previousTab':
      return tabs.previousTab();
    case 'quit':
      // In a browser tab Ctrl+Q belongs to the browser; only our window quits with it.
      if (useAppStore.getState().capabilities.window) quit();
      return;
  }
}

export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Listened to as the key bubbles: a key the terminal view consumed never arrives.
      if (event.defaultPrevented) return;
      // An open dialog owns the keyboard; so does any field the user types into.
      if (document.querySelector('.modal-backdrop')) return;
      if (isTypingTarget(document.activeElement as HTMLElement | null)) return;
      const action = findShortcut(event);
      if (!action) return;
      event.preventDefault();
      perform(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function useRefreshOnConnect(): void {
  useEffect(() => {
    const connected = (tabs: { status: string }[]) => tabs.filter((t) => t.status === 'connected').length;
    return useTabs.subscribe((state, previous) => {
      const now = connected(state.tabs);
      if (now !== connected(previous.tabs) && now > 0) void useHosts.getState().refresh();
    });
  }, []);
}
