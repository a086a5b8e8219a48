// Matching key events against combinations, the key caps of the dialog, and which
// focused elements keep shortcuts from firing.

import { describe, expect, it } from 'vitest';
import { findShortcut, isTypingTarget, keyCaps, matches, type KeyState } from './shortcuts';

const key = (k: string, mods: Partial<KeyState> = {}): KeyState => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('matches', () => {
  const cases: [string, KeyState, boolean][] = [
    ['mod+k', key('k', { ctrlKey: true }), true],
    ['mod+k', key('K', { metaKey: true }), true],
    ['mod+k', key('k'), false],
    ['mod+k', key('k', { ctrlKey: true, shiftKey: true }), false],
    ['mod+k', key('k', { ctrlKey: true, altKey: true }), false],
    ['mod+shift+f', key('F', { ctrlKey: true, shiftKey: true }), true],
    ['mod+shift+f', key('f', { ctrlKey: true }), false],
    ['mod+tab', key('Tab', { ctrlKey: true }), true],
    ['mod+shift+tab', key('Tab', { ctrlKey: true, shiftKey: true }), true],
    ['mod+,', key(',', { ctrlKey: true }), true],
    ['alt+x', key('x', { altKey: true }), true],
    ['alt+x', key('x', { altKey: true, ctrlKey: true }), false],
    ['mod+1', key('1', { ctrlKey: true }), true],
  ];
  it.each(cases)('%s with %j', (combo, event, expected) => expect(matches(combo, event)).toBe(expected));
});

describe('findShortcut', () => {
  const cases: [KeyState, string | null][] = [
    [key('w', { ctrlKey: true }), 'closeTab'],
    [key('Tab', { ctrlKey: true, shiftKey: true }), 'previousTab'],
    [key('Tab', { ctrlKey: true }), 'nextTab'],
    [key('H', { ctrlKey: true, shiftKey: true }), 'openHistory'],
    [key('2', { metaKey: true }), 'secondTab'],
    [key('3', { ctrlKey: true }), null],
    [key('w'), null],
  ];
  it.each(cases)('%j', (event, action) => expect(findShortcut(event)).toBe(action));
});

describe('keyCaps', () => {
  const cases: [string, string[]][] = [
    ['mod+shift+tab', ['Ctrl', 'Shift', 'TAB']],
    ['ctrl+wheel', ['Ctrl', '滚轮']],
    ['mod+,', ['Ctrl', ',']],
    ['alt+k', ['Alt', 'K']],
  ];
  it.each(cases)('%s', (combo, caps) => expect(keyCaps(combo)).toEqual(caps));
});

describe('isTypingTarget', () => {
  const el = (tagName: string, classes: string[] = [], isContentEditable = false) => ({
    tagName,
    isContentEditable,
    classList: { contains: (c: string) => classes.includes(c) },
  });
  const cases: [string, ReturnType<typeof el> | null, boolean][] = [
    ['search field', el('INPUT'), true],
    ['text area', el('TEXTAREA'), true],
    ['select', el('SELECT'), true],
    ['editable element', el('DIV', [], true), true],
    ["terminal's hidden input", el('TEXTAREA', ['xterm-helper-textarea']), false],
    ['button', el('BUTTON'), false],
    ['nothing focused', null, false],
  ];
  it.each(cases)('%s', (_name, target, expected) => expect(isTypingTarget(target)).toBe(expected));
});
