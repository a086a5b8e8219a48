// The tag selector: the offered list, typed names that reuse or make tags, and which
// pending tags get stored on save.

import { describe, expect, it } from 'vitest';
import { addTypedTag, storeSelectedTags, tagOptions, toggleTag, TAG_COLORS, type TagChoice } from './tagChoice';
import type { TagRecord } from './types';

const tag = (id: number, name: string, color = '#378ADD'): TagRecord => ({ id, name, color });

describe('tagOptions', () => {
  it('unites by name, first source winning, sorted by Chinese collation', () => {
    const all = [tag(2, '生产'), tag(1, 'web'), tag(5, '开发')];
    const created = [tag(-1, '生产'), tag(-2, 'a')];
    const own = [tag(9, 'web'), tag(8, '测试')];
    expect(tagOptions(all, created, own).map((t) => [t.id, t.name])).toEqual([
      [8, '测试'], [5, '开发'], [2, '生产'], [-2, 'a'], [1, 'web'],
    ]);
  });
});

describe('addTypedTag', () => {
  const options = [tag(1, 'prod'), tag(2, 'web')];
  const empty: TagChoice = { created: [], selected: [] };
  it.each([
    { name: 'blank', start: empty, typed: '  ', expected: empty },
    { name: 'existing name selects it', start: empty, typed: ' prod ', expected: { created: [], selected: [1] } },
    { name: 'existing name already selected stays once', start: { created: [], selected: [1] }, typed: 'prod', expected: { created: [], selected: [1] } },
    { name: 'new name becomes pending', start: { created: [], selected: [2] }, typed: 'db', expected: { created: [tag(-1, 'db', TAG_COLORS[0])], selected: [2, -1] } },
  ])('$name', ({ start, typed, expected }) => {
    expect(addTypedTag(start, options, typed)).toEqual(expected);
  });

  it('gives pending tags the next colour of the cycle by how many were made', () => {
    let choice: TagChoice = { created: [], selected: [] };
    for (let i = 0; i < 7; i++) choice = addTypedTag(choice, tagOptions([], choice.created, []), `t${i}`);
    expect(choice.created.map((t) => t.color)).toEqual([...TAG_COLORS, TAG_COLORS[0]]);
    expect(choice.created.map((t) => t.id)).toEqual([-1, -2, -3, -4, -5, -6, -7]);
    expect(addTypedTag(choice, tagOptions([], choice.created, []), 't3').created).toHaveLength(7);
  });
});

describe('storeSelectedTags', () => {
  it('stores only the pending tags still selected and keeps the order', async () => {
    const choice = toggleTag({ created: [tag(-1, 'db', '#7C8CFF'), tag(-2, 'old', '#35D6A4')], selected: [4, -1, -2] }, -2);
    const stored: string[] = [];
    const after = await storeSelectedTags(choice, async (name, color) => {
      stored.push(`${name} ${color}`);
      return tag(40, name, color);
    });
    expect(stored).toEqual(['db #7C8CFF']);
    expect(after).toEqual({ created: [tag(40, 'db', '#7C8CFF'), tag(-2, 'old', '#35D6A4')], selected: [4, 40] });
    expect(addTypedTag(after, tagOptions([], after.created, []), 'new').selected).toEqual([4, 40, -3]);
  });
});
