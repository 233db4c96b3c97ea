// The search form's request, the AI interpretation merged into it, the outcome notices, the
// folder breadcrumbs and the result order.
import { aiInterpretSearch, errorText } from './api.js';
import { countWord, formatCount, isPosixPath, parentFolder, pathPieces } from './format.js';

export const customRange = 'custom range';
export const roughTimeOptions = ['', 'today', 'yesterday', 'last week', 'last month', customRange];
export const searchLimit = 120;

// Seconds since the epoch of a date input's year-month-day at a local time of day, or
// undefined for an empty input.
export function dateInputToEpoch(date, time) {
  if (!date) return undefined;
  const millis = new Date(`${date}T${time}`).getTime();
  return Number.isNaN(millis) ? undefined : Math.floor(millis / 1000);
}

// form: keywordsInput, descriptionInput, selectedExtensions, roughTime, dateFrom, dateTo.
export function buildSearchRequest(form, folder) {
  const request = {
    keywords: form.keywordsInput,
    description: form.descriptionInput,
    extensions: form.selectedExtensions,
    folder_path: folder,
    rough_time: form.roughTime,
  };
  if (form.roughTime === customRange) {
    const from = dateInputToEpoch(form.dateFrom, '00:00:00');
    const to = dateInputToEpoch(form.dateTo, '23:59:59');
    if (from !== undefined) request.date_from = from;
    if (to !== undefined) request.date_to = to;
  }
  request.limit = searchLimit;
  return request;
}

// Asks the AI to read the typed details and merges its answer into the built request. A
// failed interpretation never stops the search: it only shows in the status.
export async function interpretSearch(form, folder) {
  const request = buildSearchRequest(form, folder);
  const lines = [];
  const keywords = form.keywordsInput.trim();
  const description = form.descriptionInput.trim();
  if (keywords) lines.push(`Keywords: ${keywords}`);
  if (description) lines.push(`Description: ${description}`);
  if (!lines.length) return { request, status: 'not-needed' };

  let answer;
  try {
    answer = await aiInterpretSearch(lines.join('\n'));
  } catch (error) {
    const text = errorText(error);
    const notConfigured = text.includes('not configured') || text.includes('not available right now');
    return { request, status: notConfigured ? 'not-configured' : 'unavailable' };
  }
  const kw = (answer.keywords ?? '').trim();
  const ext = (answer.extensions ?? []).filter((type) => type !== '');
  const rt = (answer.rough_time ?? '').trim();
  return {
    request: {
      ...request,
      keywords: kw || form.keywordsInput,
      description: kw ? '' : form.descriptionInput,
      extensions: form.selectedExtensions.length ? form.selectedExtensions : ext,
      rough_time: form.roughTime || rt,
    },
    status: kw || ext.length || rt ? 'interpreted' : 'unavailable',
  };
}

const statusSentences = {
  interpreted: 'AI interpreted the search details.',
  unavailable: 'AI assistance is temporarily unavailable, so Veltrin used local search rules.',
  'not-configured': 'AI assistance is not set up, so Veltrin used local search rules.',
};

export function searchStatusText(status) {
  return statusSentences[status];
}

// The notice that ends a search.
export function searchOutcomeNotice(resultCount, status, scanErrors) {
  const sentence = searchStatusText(status);
  const withSentence = (text) => (sentence ? `${text} ${sentence}` : text);
  if (!resultCount) return { type: 'info', message: withSentence('No matching files found yet. Try fewer search details.') };
  const clean = scanErrors.length === 0 && status === 'interpreted';
  return { type: clean ? 'success' : 'info', message: withSentence(`Found ${formatCount(resultCount)} likely ${countWord(resultCount, 'match', 'matches')}.`) };
}

export function fileTypeLabel(types) {
  if (!types.length) return 'Any file type';
  if (types.length > 3) return `${types.length} file types selected`;
  return types.map((type) => `.${type}`).join(', ');
}

// The steps of a selected folder's path, each with the path that selects it.
export function breadcrumbParts(path) {
  if (!path) return [];
  let pieces = pathPieces(path);
  let separator = '/';
  let lead = '';
  if (isPosixPath(path)) {
    lead = '/';
  } else if (path.startsWith('\\\\')) {
    // Network and verbatim paths keep their leading marker, so each step is a folder path in
    // the form the folder commands return; the "?" or "." of \\?\ and \\.\ is no step.
    separator = '\\';
    lead = '\\\\';
    if (pieces[0] === '?' || pieces[0] === '.') {
      lead += `${pieces[0]}\\`;
      pieces = pieces.slice(1);
    }
  } else if (path.includes('\\')) {
    separator = '\\';
  }
  return pieces.map((name, k) => ({ name, path: lead + pieces.slice(0, k + 1).join(separator) }));
}

const naturalOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const nameOrder = new Intl.Collator();

export function compareValues(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return naturalOrder.compare(String(a), String(b));
}

export function sortValue(file, key) {
  switch (key) {
    case 'name':
      return file.name.toLowerCase();
    case 'type':
      return (file.extension || 'file').toLowerCase();
    case 'modified':
      return file.modified_at ?? file.created_at ?? 0;
    case 'size':
      return file.size_bytes;
    default:
      return parentFolder(file.path).toLowerCase();
  }
}

// A sorted copy; ties go by name, always ascending.
export function sortFiles(files, key, direction) {
  const sign = direction === 'asc' ? 1 : -1;
  return files
    .map((file) => ({ file, value: sortValue(file, key) }))
    .sort((a, b) => sign * compareValues(a.value, b.value) || nameOrder.compare(a.file.name, b.file.name))
    .map(({ file }) => file);
}

const newestFirstKeys = new Set(['modified', 'size']);

// The order after a press on a column header.
export function nextSort({ key, direction }, pressed) {
  if (pressed === key) return { key, direction: direction === 'asc' ? 'desc' : 'asc' };
  return { key: pressed, direction: newestFirstKeys.has(pressed) ? 'desc' : 'asc' };
}
