// The page's settings object, wired to local storage, the back end and the theme, and
// the hook through which components read it.

import { useStore } from 'zustand';
import { invoke } from '../ipc/invoke';
import { applyTheme } from '../theme/apply';
import type { Settings } from './catalogue';
import { createSettings, type KeyValueStore } from './settings';

export type { SettingPath, Settings } from './catalogue';

function localStorageOrNull(): KeyValueStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const settings = createSettings({
  storage: localStorageOrNull(),
  call: invoke,
  applyTheme: (s) =>
    void applyTheme({
      themeId: s.theme,
      fontMode: s['appearance.fontMode'],
      uiFont: s['appearance.uiFont'],
      themeOpacity: s['appearance.themeOpacity'],
    }),
});

export function useSettings<T>(selector: (s: Settings) => T): T {
  return useStore(settings.store, selector);
}
