// The texts of sizes and check times.

const KIB = 1024;
const MIB = 1024 * 1024;

export function sizeText(bytes: number | null): string {
  if (bytes === null) return '未知';
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

// 24-hour local time, e.g. "09:05:07".
export function timeText(at: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}
