// The keyboard shortcuts: their list in the order the shortcuts dialog shows it, how a
// key event matches one, and where typing must not trigger them.

export type ShortcutAction =
  | 'focusSearch'
  | 'newHost'
  | 'openSettings'
  | 'closeTab'
  | 'toggleFilePanel'
  | 'openForwards'
  | 'openHistory'
  | 'firstTab'
  | 'secondTab'
  | 'nextTab'
  | 'previousTab'
  | 'quit';

export interface Shortcut {
  combo: string;
  description: string;
  // Absent for combinations handled elsewhere and only listed here.
  action?: ShortcutAction;
}

export const SHORTCUTS: readonly Shortcut[] = [
  { combo: 'ctrl+wheel', description: '缩放终端' },
  { combo: 'mod+k', description: '聚焦搜索框', action: 'focusSearch' },
  { combo: 'mod+n', description: '新建主机', action: 'newHost' },
  { combo: 'mod+,', description: '打开设置', action: 'openSettings' },
  { combo: 'mod+w', description: '关闭当前标签', action: 'closeTab' },
  { combo: 'mod+shift+f', description: '切换文件面板', action: 'toggleFilePanel' },
  { combo: 'mod+shift+t', description: '打开端口转发面板', action: 'openForwards' },
  { combo: 'mod+shift+h', description: '打开命令历史', action: 'openHistory' },
  { combo: 'mod+1', description: '切换到第 1 个标签', action: 'firstTab' },
  { combo: 'mod+2', description: '切换到第 2 个标签', action: 'secondTab' },
  { combo: 'mod+tab', description: '切换到下一个标签', action: 'nextTab' },
  { combo: 'mod+shift+tab', description: '切换到上一个标签', action: 'previousTab' },
  { combo: 'mod+q', description: '退出 Vorpex（等同于托盘菜单的退出）', action: 'quit' },
];

export type KeyState = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

// "mod" is Ctrl or the system key; Shift and Alt must match exactly; the key is the last
// part, compared without regard to case.
export function matches(combo: string, event: KeyState): boolean {
  const parts = combo.toLowerCase().split('+');
  const key = parts[parts.length - 1]!;
  const wants = new Set(parts.slice(0, -1));
  const mod = event.ctrlKey || event.metaKey;
  if (wants.has('mod') ? !mod : mod) return false;
  if (wants.has('shift') !== event.shiftKey) return false;
  if (wants.has('alt') !== event.altKey) return false;
  return event.key.toLowerCase() === key;
}

export function findShortcut(event: KeyState): ShortcutAction | null {
  return SHORTCUTS.find((s) => s.action && matches(s.combo, event))?.action ?? null;
}

export function keyCaps(combo: string): string[] {
  return combo.split('+').map((part) => {
    switch (part) {
      case 'mod':
      case 'ctrl':
        return 'Ctrl';
      case 'shift':
        return 'Shift';
      case 'alt':
        return 'Alt';
      case 'wheel':
        return '滚轮';
      default:
        return part.toUpperCase();
    }
  });
}

export interface FocusTarget {
  tagName: string;
  isContentEditable: boolean;
  classList: { contains: (name: string) => boolean };
}

// Typing in a field must not close tabs; the terminal's own hidden input is no field.
export function isTypingTarget(target: FocusTarget | null): boolean {
  if (!target) return false;
  if (target.classList.contains('xterm-helper-textarea')) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable;
}
