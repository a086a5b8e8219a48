// The one settings object of the page: built from the defaults and the local-storage
// mirror when the script starts, overridden by the back end's table when the frame
// starts, and changed one value at a time. It is replaced, never mutated, on change.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { ArgsParam, Call, CommandName } from '../ipc/commands';
import { isThemeId } from '../theme/themes';
import { CATALOGUE, OBSOLETE_KEY, defaultSettings, entryOf, type SettingPath, type Settings } from './catalogue';
import { storedText, validate } from './validate';

// Local storage is shared by everything on the page's origin; the prefix keeps the
// mirror apart from other keys.
export const LOCAL_PREFIX = 'vorpex.';

export type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface SettingsDeps {
  storage: KeyValueStore | null;
  call: Call;
  applyTheme: (settings: Settings) => void;
}

export interface SettingsApi {
  store: StoreApi<Settings>;
  get: () => Settings;
  set: <P extends SettingPath>(path: P, value: Settings[P]) => void;
  load: () => Promise<void>;
  // Writes a draft and resets the marked keys; answers the paths whose value changed.
  save: (draft: Settings, resets: ReadonlySet<SettingPath>) => Promise<SettingPath[]>;
  applyTheme: () => void;
}

// Local storage may be switched off or full; the page then runs on memory alone.
function local(storage: KeyValueStore | null) {
  const attempt = <T>(op: () => T, fallback: T): T => {
    try {
      return storage ? op() : fallback;
    } catch {
      return fallback;
    }
  };
  return {
    read: (key: string) => attempt(() => storage!.getItem(LOCAL_PREFIX + key), null),
    write: (key: string, value: string) => attempt(() => storage!.setItem(LOCAL_PREFIX + key, value), undefined),
    remove: (key: string) => attempt(() => storage!.removeItem(LOCAL_PREFIX + key), undefined),
  };
}

function affectsTheme(path: SettingPath): boolean {
  return path === 'theme' || path.startsWith('appearance.');
}

function fromLocal(mirror: ReturnType<typeof local>): Settings {
  const settings = defaultSettings() as unknown as Record<string, unknown>;
  for (const entry of CATALOGUE) {
    const text = mirror.read(entry.key);
    if (text !== null) settings[entry.path] = validate(entry, text);
  }
  mirror.write('theme', storedText(settings.theme as string));
  mirror.remove(OBSOLETE_KEY);
  return settings as unknown as Settings;
}

export function createSettings(deps: SettingsDeps): SettingsApi {
  const mirror = local(deps.storage);
  const store = createStore<Settings>()(() => fromLocal(mirror));
  const background = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => void deps.call(cmd, ...args).catch(() => {});

  const set = <P extends SettingPath>(path: P, value: Settings[P]) => {
    const entry = entryOf(path);
    const valid = validate(entry, storedText(value)) as Settings[P];
    const text = storedText(valid);
    store.setState({ ...store.getState(), [path]: valid }, true);
    mirror.write(entry.key, text);
    background('set_setting', { key: entry.key, value: text });
    if (affectsTheme(path)) deps.applyTheme(store.getState());
  };

  const load = async () => {
    deps.applyTheme(store.getState());
    const next = { ...store.getState() } as unknown as Record<string, unknown>;
    try {
      const stored = await deps.call('get_all_settings');
      for (const entry of CATALOGUE) {
        const text = stored[entry.key];
        if (typeof text === 'string') next[entry.path] = validate(entry, text);
      }
      const hasObsolete = OBSOLETE_KEY in stored;
      if ('theme' in stored || hasObsolete) {
        const raw = stored.theme;
        const theme = typeof raw === 'string' && isThemeId(raw) ? raw : entryOf('theme').default;
        next.theme = theme;
        if (raw !== theme) background('set_setting', { key: 'theme', value: theme });
        if (hasObsolete) background('delete_setting', { key: OBSOLETE_KEY });
      }
    } catch {
      // The back end could not be read: the local values stand.
    }
    const settings = next as unknown as Settings;
    deps.applyTheme(settings);
    for (const entry of CATALOGUE) mirror.write(entry.key, storedText(settings[entry.path]));
    store.setState(settings, true);
  };

  const save = async (draft: Settings, resets: ReadonlySet<SettingPath>) => {
    const current = store.getState();
    const next = { ...current } as unknown as Record<string, unknown>;
    const changed: SettingPath[] = [];
    const calls: Promise<unknown>[] = [];
    for (const entry of CATALOGUE) {
      const value = validate(entry, storedText(draft[entry.path]));
      next[entry.path] = value;
      const differs = value !== current[entry.path];
      if (differs) changed.push(entry.path);
      if (resets.has(entry.path)) {
        mirror.remove(entry.key);
        calls.push(deps.call('delete_setting', { key: entry.key }));
      } else if (differs) {
        mirror.write(entry.key, storedText(value));
        calls.push(deps.call('set_setting', { key: entry.key, value: storedText(value) }));
      }
    }
    store.setState(next as unknown as Settings, true);
    if (changed.some(affectsTheme)) deps.applyTheme(store.getState());
    await Promise.all(calls);
    return changed;
  };

  return {
    store,
    get: store.getState,
    set,
    load,
    save,
    applyTheme: () => deps.applyTheme(store.getState()),
  };
}
