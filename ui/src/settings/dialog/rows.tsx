// Rows bound to one key of the draft: a switch, a choice or a number, with the reset
// mark while the key waits to be reset.

import type { ReactNode } from 'react';
import type { SettingPath, Settings } from '../catalogue';
import { Choice, NumberField, Row, Switch } from './controls';
import type { PageProps } from './types';

type PathOf<T> = { [P in SettingPath]: Settings[P] extends T ? P : never }[SettingPath];

interface Bound<P> {
  page: PageProps;
  path: P;
  label: string;
  note?: ReactNode;
}

export function SwitchRow({ page, path, label, note }: Bound<PathOf<boolean>>) {
  return (
    <Row label={label} note={note} marked={page.draft.resets.has(path)}>
      <Switch label={label} on={page.draft.values[path]} onChange={(on) => page.edit(path, on)} />
    </Row>
  );
}

export function ChoiceRow({ page, path, label, note, options }: Bound<PathOf<string>> & { options: readonly (readonly [string, string])[] }) {
  return (
    <Row label={label} note={note} marked={page.draft.resets.has(path)}>
      <Choice label={label} value={page.draft.values[path]} options={options} onChange={(v) => page.edit(path, v)} />
    </Row>
  );
}

export function NumberRow({ page, path, label, note, min, max, unit }: Bound<PathOf<number>> & { min: number; max: number; unit?: string }) {
  return (
    <Row label={label} note={note} marked={page.draft.resets.has(path)}>
      <NumberField label={label} value={page.draft.values[path]} min={min} max={max} unit={unit} onChange={(n) => page.edit(path, n)} />
    </Row>
  );
}
