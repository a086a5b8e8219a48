// Which remote files count as text the editor can open, and the checks of a new name.

const EDITABLE_NAMES = new Set([
  'dockerfile', 'makefile', 'nginx.conf', 'sshd_config', 'hosts', 'fstab', 'crontab', 'sudoers', 'my.cnf',
  '.env', '.gitignore', '.bashrc', '.profile',
]);

const EDITABLE_EXTENSIONS = new Set([
  'conf', 'config', 'cfg', 'ini', 'cnf', 'properties', 'yaml', 'yml', 'toml', 'json', 'jsonc', 'sh', 'bash', 'zsh',
  'service', 'timer', 'socket', 'list', 'repo', 'py', 'js', 'ts', 'jsx', 'tsx', 'go', 'rs', 'c', 'h', 'cpp', 'java',
  'php', 'rb', 'sql', 'html', 'css', 'md', 'txt', 'log',
]);

export function isEditable(name: string): boolean {
  const lower = name.toLowerCase();
  if (EDITABLE_NAMES.has(lower) || lower.endsWith('.service') || lower.endsWith('.timer')) return true;
  const dot = lower.lastIndexOf('.');
  return dot > 0 && EDITABLE_EXTENSIONS.has(lower.slice(dot + 1));
}

export type NameKind = 'file' | 'folder' | 'rename';

const NAME_TEXTS: Record<NameKind, { invalid: string; slash: string }> = {
  file: { invalid: '文件名不合法', slash: '文件名不能包含 /' },
  folder: { invalid: '目录名不合法', slash: '目录名不能包含 /' },
  rename: { invalid: '名称不合法', slash: '名称不能包含 /' },
};

// The prompt's message for a trimmed name, or null when it may be used.
export function nameProblem(kind: NameKind, name: string): string | null {
  if (name === '.' || name === '..') return NAME_TEXTS[kind].invalid;
  if (name.includes('/')) return NAME_TEXTS[kind].slash;
  return null;
}
