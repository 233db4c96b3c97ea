import { answer, sent } from './fakeBridge.js';
import { describe, expect, test } from 'vitest';
import {
  breadcrumbParts,
  buildSearchRequest,
  compareValues,
  customRange,
  dateInputToEpoch,
  fileTypeLabel,
  interpretSearch,
  nextSort,
  searchOutcomeNotice,
  sortFiles,
} from '../src/search.js';

const blankForm = {
  keywordsInput: '',
  descriptionInput: '',
  selectedExtensions: [],
  roughTime: '',
  dateFrom: '',
  dateTo: '',
};
const form = (changes) => ({ ...blankForm, ...changes });

// 2026-04-07 and 2026-04-09 in UTC, the zone the tests run in.
const april7 = Date.UTC(2026, 3, 7) / 1000;
const april9End = Date.UTC(2026, 3, 9, 23, 59, 59) / 1000;

describe('buildSearchRequest', () => {
  test('sends the form as typed, every key but the dates always', () => {
    const request = buildSearchRequest(
      form({ keywordsInput: ' plan ', descriptionInput: 'x', selectedExtensions: ['pdf'], roughTime: 'today' }),
      '/data',
    );
    expect(request).toEqual({
      keywords: ' plan ',
      description: 'x',
      extensions: ['pdf'],
      folder_path: '/data',
      rough_time: 'today',
      limit: 120,
    });
    expect(Object.keys(buildSearchRequest(blankForm, ''))).toEqual([
      'keywords', 'description', 'extensions', 'folder_path', 'rough_time', 'limit',
    ]);
  });

  test.each([
    ['no dates', '', '', {}],
    ['only a From date', '2026-04-07', '', { date_from: april7 }],
    ['only a To date', '', '2026-04-09', { date_to: april9End }],
    ['both dates', '2026-04-07', '2026-04-09', { date_from: april7, date_to: april9End }],
  ])('custom range with %s', (_, dateFrom, dateTo, dates) => {
    const request = buildSearchRequest(form({ roughTime: customRange, dateFrom, dateTo }), '');
    expect(request).toEqual({ ...buildSearchRequest(blankForm, ''), rough_time: 'custom range', ...dates });
  });

  test('dates entered for a custom range are not sent with another time', () => {
    const request = buildSearchRequest(form({ roughTime: 'last week', dateFrom: '2026-04-07', dateTo: '2026-04-09' }), '');
    expect(request).not.toHaveProperty('date_from');
    expect(request).not.toHaveProperty('date_to');
  });

  test.each([
    ['2026-04-07', '00:00:00', april7],
    ['2026-04-09', '23:59:59', april9End],
    ['1969-12-31', '23:59:59', -1],
    ['', '00:00:00', undefined],
    ['not a date', '00:00:00', undefined],
  ])('dateInputToEpoch(%j, %s) is %s', (date, time, seconds) => {
    expect(dateInputToEpoch(date, time)).toBe(seconds);
  });
});

describe('interpretSearch', () => {
  const interpretation = (keywords, extensions, rough_time) => ({ keywords, extensions, rough_time });

  test('with both fields empty or blank nothing is sent', async () => {
    answer({});
    const prepared = await interpretSearch(form({ keywordsInput: '  ', descriptionInput: '\n' }), '/data');
    expect(prepared.status).toBe('not-needed');
    expect(prepared.request).toEqual(buildSearchRequest(form({ keywordsInput: '  ', descriptionInput: '\n' }), '/data'));
    expect(sent('ai_interpret_search')).toEqual([]);
  });

  test.each([
    ['keywords alone', { keywordsInput: ' wall ' }, 'Keywords: wall'],
    ['a description alone', { keywordsInput: ' ', descriptionInput: '  drainage sheet ' }, 'Description: drainage sheet'],
    ['both', { keywordsInput: 'wall', descriptionInput: 'sheet' }, 'Keywords: wall\nDescription: sheet'],
  ])('the text to interpret for %s', async (_, fields, text) => {
    answer({ ai_interpret_search: interpretation(null, [], null) });
    await interpretSearch(form(fields), '');
    expect(sent('ai_interpret_search').map((c) => c.args)).toEqual([{ description: text }]);
  });

  test('interpreted keywords replace the typed ones and empty the description', async () => {
    answer({ ai_interpret_search: interpretation(' retaining wall ', ['xlsx', '', 'csv'], ' yesterday ') });
    const { request, status } = await interpretSearch(form({ keywordsInput: 'wall', descriptionInput: 'sheet' }), '/d');
    expect(status).toBe('interpreted');
    expect(request).toMatchObject({
      keywords: 'retaining wall',
      description: '',
      extensions: ['xlsx', 'csv'],
      rough_time: 'yesterday',
      folder_path: '/d',
    });
  });

  test('without interpreted keywords the typed texts go out exactly as typed', async () => {
    answer({ ai_interpret_search: interpretation('  ', ['pdf'], null) });
    const typed = form({ keywordsInput: ' wall ', descriptionInput: ' drainage  sheet ' });
    const { request, status } = await interpretSearch(typed, '');
    expect(status).toBe('interpreted');
    expect(request).toMatchObject({ keywords: ' wall ', description: ' drainage  sheet ', extensions: ['pdf'], rough_time: '' });
  });

  test('chosen types and a chosen time win over the interpreted ones', async () => {
    answer({ ai_interpret_search: interpretation('wall', ['xlsx'], 'today') });
    const { request } = await interpretSearch(
      form({ keywordsInput: 'w', selectedExtensions: ['dwg', 'pdf'], roughTime: customRange, dateFrom: '2026-04-07' }),
      '',
    );
    expect(request).toMatchObject({ extensions: ['dwg', 'pdf'], rough_time: 'custom range', date_from: april7 });
  });

  test('an answer with nothing in it is unavailable', async () => {
    answer({ ai_interpret_search: interpretation(null, ['', ''], '  ') });
    const typed = form({ descriptionInput: 'something' });
    const { request, status } = await interpretSearch(typed, '');
    expect(status).toBe('unavailable');
    expect(request).toEqual({ ...buildSearchRequest(typed, ''), extensions: [] });
  });

  test.each([
    ['AI assistance is not available right now.', 'not-configured'],
    ['Veltrin AI is not configured on this machine', 'not-configured'],
    ['AI request failed with 503 Service Unavailable: not available right now', 'not-configured'],
    ['AI request failed with 429 Too Many Requests: slow down', 'unavailable'],
    ['Could not reach Veltrin AI: connection refused', 'unavailable'],
    ['NOT CONFIGURED', 'unavailable'],
    ['Command ai_interpret_search not found', 'unavailable'],
  ])('a failure %j gives the status %s and the request as built', async (error, status) => {
    answer({
      ai_interpret_search: () => {
        throw error;
      },
    });
    const typed = form({ keywordsInput: 'wall', selectedExtensions: ['pdf'] });
    expect(await interpretSearch(typed, '/d')).toEqual({ request: buildSearchRequest(typed, '/d'), status });
  });
});

describe('search outcome notice', () => {
  test.each([
    [3, 'interpreted', [], 'success', 'Found 3 likely matches. AI interpreted the search details.'],
    [3, 'interpreted', ['x: denied'], 'info', 'Found 3 likely matches. AI interpreted the search details.'],
    [1234, 'not-needed', [], 'info', 'Found 1,234 likely matches.'],
    [1, 'interpreted', [], 'success', 'Found 1 likely match. AI interpreted the search details.'],
    [1, 'not-needed', [], 'info', 'Found 1 likely match.'],
    [2, 'unavailable', [], 'info', 'Found 2 likely matches. AI assistance is temporarily unavailable, so Veltrin used local search rules.'],
    [2, 'not-configured', [], 'info', 'Found 2 likely matches. AI assistance is not set up, so Veltrin used local search rules.'],
    [0, 'not-needed', [], 'info', 'No matching files found yet. Try fewer search details.'],
    [0, 'interpreted', [], 'info', 'No matching files found yet. Try fewer search details. AI interpreted the search details.'],
  ])('%i results, %s, errors %j: %s', (count, status, errors, type, message) => {
    expect(searchOutcomeNotice(count, status, errors)).toEqual({ type, message });
  });
});

test.each([
  [[], 'Any file type'],
  [['pdf'], '.pdf'],
  [['pdf', 'dwg'], '.pdf, .dwg'],
  [['xlsx', 'pdf', 'dwg'], '.xlsx, .pdf, .dwg'],
  [['pdf', 'dwg', 'xlsx', 'csv'], '4 file types selected'],
])('fileTypeLabel(%j) is %s', (types, label) => {
  expect(fileTypeLabel(types)).toBe(label);
});

describe('breadcrumbParts', () => {
  const parts = (...pairs) => pairs.map(([name, path]) => ({ name, path }));
  test.each([
    ['', []],
    ['/home/ana/plans', parts(['home', '/home'], ['ana', '/home/ana'], ['plans', '/home/ana/plans'])],
    ['/home//ana/', parts(['home', '/home'], ['ana', '/home/ana'])],
    ['C:\\Data\\Plans', parts(['C:', 'C:'], ['Data', 'C:\\Data'], ['Plans', 'C:\\Data\\Plans'])],
    ['C:/Data/Plans', parts(['C:', 'C:'], ['Data', 'C:/Data'], ['Plans', 'C:/Data/Plans'])],
    ['C:\\Data/Plans', parts(['C:', 'C:'], ['Data', 'C:\\Data'], ['Plans', 'C:\\Data\\Plans'])],
    // Linux: a backslash is part of the folder's name.
    ['/srv/a\\b/c', parts(['srv', '/srv'], ['a\\b', '/srv/a\\b'], ['c', '/srv/a\\b/c'])],
    // Network and verbatim paths keep their leading marker.
    ['\\\\?\\C:\\Data\\Plans', parts(['C:', '\\\\?\\C:'], ['Data', '\\\\?\\C:\\Data'], ['Plans', '\\\\?\\C:\\Data\\Plans'])],
    ['\\\\server\\share\\x', parts(['server', '\\\\server'], ['share', '\\\\server\\share'], ['x', '\\\\server\\share\\x'])],
  ])('%j', (path, expected) => {
    expect(breadcrumbParts(path)).toEqual(expected);
  });
});

describe('sortFiles', () => {
  const file = (id, name, extras = {}) => ({
    id,
    name,
    path: `/data/${name}`,
    extension: name.includes('.') ? name.split('.').pop() : '',
    size_bytes: 10,
    created_at: null,
    modified_at: 100,
    indexed_at: 1,
    ...extras,
  });
  const names = (files) => files.map((f) => f.name);

  test.each([
    ['name', 'asc', ['b.pdf', 'a.pdf', 'A2.pdf', 'a10.pdf'], ['a.pdf', 'A2.pdf', 'a10.pdf', 'b.pdf']],
    ['name', 'desc', ['b.pdf', 'a.pdf', 'A2.pdf', 'a10.pdf'], ['b.pdf', 'a10.pdf', 'A2.pdf', 'a.pdf']],
    ['type', 'asc', ['x.txt', 'y', 'z.DWG'], ['z.DWG', 'y', 'x.txt']],
  ])('by %s %s', (key, direction, given, expected) => {
    const files = given.map((n, i) => file(i, n));
    expect(names(sortFiles(files, key, direction))).toEqual(expected);
    expect(names(files)).toEqual(given);
  });

  test('equal sizes stay in name order in both directions', () => {
    const files = [file(1, 'c', { size_bytes: 5 }), file(2, 'b', { size_bytes: 9 }), file(3, 'a', { size_bytes: 5 })];
    expect(names(sortFiles(files, 'size', 'desc'))).toEqual(['b', 'a', 'c']);
    expect(names(sortFiles(files, 'size', 'asc'))).toEqual(['a', 'c', 'b']);
  });

  test('modified falls back to created, then to 0', () => {
    const files = [
      file(1, 'old', { modified_at: 50 }),
      file(2, 'created', { modified_at: null, created_at: 70 }),
      file(3, 'none', { modified_at: null }),
      file(4, 'new', { modified_at: 90 }),
    ];
    expect(names(sortFiles(files, 'modified', 'desc'))).toEqual(['new', 'created', 'old', 'none']);
  });

  test('location compares the parent folders, digits by value', () => {
    const files = [
      file(1, 'a', { path: '/d/site10/a' }),
      file(2, 'b', { path: '/d/Site9/b' }),
      file(3, 'c', { path: '/d/a\\b/c' }),
    ];
    expect(names(sortFiles(files, 'location', 'asc'))).toEqual(['c', 'b', 'a']);
  });

  test.each([
    [2, 10, -8],
    ['file2', 'file10', -1],
    ['Plan', 'plan', 0],
    ['résumé', 'resume', 0],
    ['b', 'a', 1],
  ])('compareValues(%j, %j) has the sign of %i', (a, b, sign) => {
    expect(Math.sign(compareValues(a, b))).toBe(Math.sign(sign));
  });

  test.each([
    [{ key: 'modified', direction: 'desc' }, 'size', { key: 'size', direction: 'desc' }],
    [{ key: 'modified', direction: 'desc' }, 'name', { key: 'name', direction: 'asc' }],
    [{ key: 'name', direction: 'asc' }, 'name', { key: 'name', direction: 'desc' }],
    [{ key: 'size', direction: 'desc' }, 'size', { key: 'size', direction: 'asc' }],
    [{ key: 'size', direction: 'asc' }, 'modified', { key: 'modified', direction: 'desc' }],
    [{ key: 'name', direction: 'desc' }, 'type', { key: 'type', direction: 'asc' }],
    [{ key: 'name', direction: 'desc' }, 'location', { key: 'location', direction: 'asc' }],
  ])('from %j a press on %s gives %j', (current, pressed, next) => {
    expect(nextSort(current, pressed)).toEqual(next);
  });
});
