// The host editor's tag selector: the tags it offers, a typed name that selects an
// existing tag or makes a pending one, and creating the pending tags still selected.

import type { TagRecord } from './types';

// The colours new tags take in turn.
export const TAG_COLORS = ['#7C8CFF', '#35D6A4', '#F0B429', '#46B8E0', '#F2555A', '#D2A8FF'] as const;

export interface TagChoice {
  // Tags made in this dialog and not yet stored carry negative ids.
  created: TagRecord[];
  selected: number[];
}

const collator = new Intl.Collator('zh-CN');

// All tags, then those made here, then the host's own: the first of each name wins.
export function tagOptions(all: readonly TagRecord[], created: readonly TagRecord[], own: readonly TagRecord[]): TagRecord[] {
  const byName = new Map<string, TagRecord>();
  for (const tag of [...all, ...created, ...own]) if (!byName.has(tag.name)) byName.set(tag.name, tag);
  return [...byName.values()].sort((a, b) => collator.compare(a.name, b.name) || a.id - b.id);
}

export function toggleTag(choice: TagChoice, id: number): TagChoice {
  const selected = choice.selected.includes(id) ? choice.selected.filter((x) => x !== id) : [...choice.selected, id];
  return { ...choice, selected };
}

// A blank name changes nothing.
export function addTypedTag(choice: TagChoice, options: readonly TagRecord[], typed: string): TagChoice {
  const name = typed.trim();
  if (name === '') return choice;
  const existing = options.find((tag) => tag.name === name);
  if (existing) {
    return choice.selected.includes(existing.id) ? choice : { ...choice, selected: [...choice.selected, existing.id] };
  }
  const index = choice.created.length;
  const tag = { id: -(index + 1), name, color: TAG_COLORS[index % TAG_COLORS.length]! };
  return { created: [...choice.created, tag], selected: [...choice.selected, tag.id] };
}

export type UpsertTag = (name: string, color: string) => Promise<TagRecord>;

// Stores the pending tags that are still selected, in selection order. The answer
// is the choice with those tags under their stored ids, so a retry after a failed
// save does not store them again under a second id.
export async function storeSelectedTags(choice: TagChoice, upsert: UpsertTag): Promise<TagChoice> {
  const selected: number[] = [];
  const stored = new Map<number, number>();
  for (const id of choice.selected) {
    const pending = id < 0 ? choice.created.find((tag) => tag.id === id) : undefined;
    if (pending) stored.set(id, (await upsert(pending.name, pending.color)).id);
    selected.push(stored.get(id) ?? id);
  }
  // Stored tags keep their place in the list: its length numbers the next pending tag.
  const created = choice.created.map((tag) => ({ ...tag, id: stored.get(tag.id) ?? tag.id }));
  return { created, selected };
}
