// Formatting and path helpers shared by both views.

export const builtInExtensions = ['pdf', 'dwg', 'dxf', 'rvt', 'xlsx', 'xls', 'docx', 'doc', 'csv', 'jpg', 'png', 'txt'];

const byteUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes) {
  if (!bytes) return '0 B';
  const unit = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), byteUnits.length - 1);
  const value = bytes / 1024 ** unit;
  const digits = value >= 10 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${byteUnits[unit]}`;
}

// Made once: building a formatter per call costs more than the rest of a table row.
const dateTimeFormat = new Intl.DateTimeFormat(undefined, {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});
const shortDateFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });

export function formatDateTime(seconds) {
  return seconds ? dateTimeFormat.format(seconds * 1000) : 'Unknown';
}

export function formatShortDate(seconds) {
  return seconds ? shortDateFormat.format(seconds * 1000) : 'Unknown';
}

// A count in the user's locale number format, with its digit grouping.
export const formatCount = (n) => n.toLocaleString();

// The word that goes with a count: one for exactly 1, many for every other number.
export const countWord = (n, one, many) => (n === 1 ? one : many);

// A path that begins with "/" is a Linux path: there a backslash is an ordinary character of
// a name and only "/" separates. Every other path treats both slashes as separators.
export const isPosixPath = (path) => path.startsWith('/');

export function pathPieces(path) {
  return path.split(isPosixPath(path) ? /\/+/ : /[/\\]+/).filter(Boolean);
}

export function parentFolder(path) {
  const normalised = isPosixPath(path) ? path : path.replaceAll('\\', '/');
  const parent = normalised.split('/').slice(0, -1).join('/');
  return parent || path;
}

export function folderName(path) {
  const pieces = pathPieces(path);
  return pieces.length ? pieces[pieces.length - 1] : path;
}

export function mergeExtensions(list) {
  const seen = new Set();
  for (const entry of [...builtInExtensions, ...list]) {
    const type = entry.trim().replace(/^\./, '').toLowerCase();
    if (type) seen.add(type);
  }
  // Plain UTF-16 code unit order, not the locale's.
  return [...seen].sort();
}
