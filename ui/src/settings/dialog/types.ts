// What every page of the settings dialog receives: the draft and the ways to change it.

import type { SettingPath, Settings } from '../catalogue';
import type { Draft } from './draft';

export interface PageProps {
  draft: Draft;
  edit: <P extends SettingPath>(path: P, value: Settings[P]) => void;
  reset: (keys: readonly SettingPath[]) => void;
}

// A host key the user trusted on a first connection.
export interface KnownHost {
  id: number;
  host: string;
  port: number;
  algo: string;
  fingerprint: string;
  addedAt: number;
}
