const units = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(n) {
  if (!n) return '0 B';
  const u = Math.min(Math.floor(Math.log(n) / Math.log(1024)), units.length - 1);
  const v = n / 1024 ** u;
  return `${v >= 10 || u === 0 ? Math.round(v) : v.toFixed(1)} ${units[u]}`;
}

export function formatShortDate(seconds) {
  if (!seconds) return 'Unknown';
  return new Date(seconds * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}
