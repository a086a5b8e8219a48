// Remote paths (always `/`) and local paths (the separator of the machine that named them).

export function joinRemote(dir: string, name: string): string {
  return dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`;
}

// The folder above an absolute path; null for a relative one, which cannot be walked up.
export function parentPath(path: string): string | null {
  if (!path.startsWith('/')) return null;
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

// The folder that holds an entry: `/` for a top-level one.
export function containingFolder(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut <= 0 ? '/' : path.slice(0, cut);
}

export interface Crumb {
  label: string;
  path: string;
}

// Each segment of an absolute path as a link to its prefix.
export function crumbs(path: string): Crumb[] {
  const out: Crumb[] = [];
  let prefix = '';
  for (const segment of path.split('/')) {
    if (segment === '') continue;
    prefix = `${prefix}/${segment}`;
    out.push({ label: segment, path: prefix });
  }
  return out;
}

// The name a local path ends in, cut at either separator; `file` when there is none.
export function localName(path: string): string {
  const pieces = path.split(/[/\\]/).filter((p) => p !== '');
  return pieces.at(-1) ?? 'file';
}

// A local path that starts at `/` was named by a POSIX system; any other (C:\…, \\server\…)
// by Windows, where both separators are accepted.
export function localSeparator(path: string): '/' | '\\' {
  return path.startsWith('/') ? '/' : '\\';
}

export function joinLocal(folder: string, name: string): string {
  const sep = localSeparator(folder);
  const trimmed = sep === '/' ? folder.replace(/\/+$/, '') : folder.replace(/[/\\]+$/, '');
  return `${trimmed}${sep}${name}`;
}
