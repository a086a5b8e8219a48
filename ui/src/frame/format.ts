// Texts of the status bar and the history list: data rates, sizes given in KiB, uptimes,
// relative times, and which mount the disk item shows for a working directory.

const KIB = 1024;
const MIB = 1024 * 1024;

export function formatRate(bytesPerSecond: number): string {
  if (bytesPerSecond < KIB) return `${Math.round(bytesPerSecond)} B/s`;
  if (bytesPerSecond < MIB) return `${(bytesPerSecond / KIB).toFixed(1)} KB/s`;
  return `${(bytesPerSecond / MIB).toFixed(1)} MB/s`;
}

export function formatKb(kib: number): string {
  if (kib < KIB) return `${Math.round(kib)}K`;
  if (kib < MIB) return `${Math.round(kib / KIB)}M`;
  return `${(kib / MIB).toFixed(1)}G`;
}

export function formatUptime(seconds: number): string {
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (days > 0) return `${days}d${hours}h`;
  if (hours > 0) return `${hours}h${minutes}m`;
  return `${minutes}m`;
}

// `at` and `now` in Unix seconds. A time slightly in the future (clock skew) is "just now".
export function relativeTime(at: number, now: number): string {
  const elapsed = now - at;
  if (elapsed < 60) return '刚刚';
  if (elapsed < 3600) return `${Math.floor(elapsed / 60)} 分钟前`;
  if (elapsed < 86400) return `${Math.floor(elapsed / 3600)} 小时前`;
  if (elapsed < 7 * 86400) return `${Math.floor(elapsed / 86400)} 天前`;
  return new Date(at * 1000).toLocaleDateString('zh-CN');
}

// Byte rates from two samples of the session's counters; a counter that went backwards
// (a new session behind the same tab) reads as no traffic rather than a negative rate.
export function rates(
  previous: { rxBytes: number; txBytes: number; at: number },
  current: { rxBytes: number; txBytes: number; at: number },
): { rx: number; tx: number } {
  const seconds = (current.at - previous.at) / 1000;
  if (seconds <= 0) return { rx: 0, tx: 0 };
  return {
    rx: Math.max(0, (current.rxBytes - previous.rxBytes) / seconds),
    tx: Math.max(0, (current.txBytes - previous.txBytes) / seconds),
  };
}

export interface Mount {
  mount: string;
  totalKb: number;
  usedKb: number;
  percent: number;
}

function strip(mount: string): string {
  return mount !== '/' && mount.endsWith('/') ? mount.replace(/\/+$/, '') || '/' : mount;
}

// The longest mount that is the directory itself or one of its parents; else "/", else
// the first listed.
export function chooseMount(mounts: readonly Mount[], cwd: string | null): Mount | null {
  let best: Mount | null = null;
  let bestLength = -1;
  if (cwd) {
    for (const m of mounts) {
      const path = strip(m.mount);
      const holds = path === '/' ? cwd.startsWith('/') : cwd === path || cwd.startsWith(`${path}/`);
      if (holds && path.length > bestLength) {
        best = m;
        bestLength = path.length;
      }
    }
  }
  return best ?? mounts.find((m) => m.mount === '/') ?? mounts[0] ?? null;
}
