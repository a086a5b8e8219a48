// The page's settings object, wired to local storage, the back end and the theme, and
// the hook through which components read it.

import { useStore } from 'zustand';
import { localStorageOrNull } from '../core/storage';
import { invoke } from '../ipc/invoke';
import { applyTheme } from '../theme/apply';
import type { Settings } from './catalogue';
import { createSettings } from './settings';

export type { SettingPath, Settings } from './catalogue';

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
