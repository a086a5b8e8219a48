// How sizes and times of entries and transfers are written.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number): string {
  if (bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

const two = (n: number) => String(n).padStart(2, '0');

// Month-day hour:minute in local time, each two digits.
export function formatShortTime(seconds: number | null): string {
  if (seconds === null) return '—';
  const d = new Date(seconds * 1000);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function formatFullTime(seconds: number | null): string {
  if (seconds === null) return '未知';
  return new Date(seconds * 1000).toLocaleString('zh-CN');
}
