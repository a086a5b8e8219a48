// Keys the terminal view handles before the widget.

import { describe, expect, it } from 'vitest';
import { terminalKeyAction, type KeyAction } from './keys';

function key(combo: string, type = 'keydown') {
  const parts = combo.split('+');
  return {
    type,
    key: parts[parts.length - 1]!,
    ctrlKey: parts.includes('ctrl'),
    shiftKey: parts.includes('shift'),
    altKey: parts.includes('alt'),
    metaKey: parts.includes('meta'),
  };
}

describe('terminalKeyAction', () => {
  const cases: [string, boolean, KeyAction][] = [
    ['ctrl+shift+F', false, 'search'],
    ['ctrl+shift+alt+F', false, 'widget'],
    ['ctrl+c', true, 'copy'],
    ['ctrl+c', false, 'widget'],
    ['ctrl+shift+C', true, 'copy'],
    ['ctrl+shift+C', false, 'swallow'],
    ['ctrl+meta+c', true, 'widget'],
    ['ctrl+alt+c', true, 'widget'],
    ['ctrl+v', false, 'paste'],
    ['ctrl+shift+V', false, 'widget'],
    ['c', true, 'widget'],
    ['ctrl+d', false, 'widget'],
  ];
  it.each(cases)('%s with selection %s', (combo, selection, action) => expect(terminalKeyAction(key(combo), selection)).toBe(action));

  it('looks at key-down events only', () => {
    expect(terminalKeyAction(key('ctrl+c', 'keyup'), true)).toBe('widget');
  });
});
