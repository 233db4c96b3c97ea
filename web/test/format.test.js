import { describe, expect, test } from 'vitest';
import {
  builtInExtensions,
  folderName,
  formatBytes,
  formatDateTime,
  formatShortDate,
  mergeExtensions,
  parentFolder,
} from '../src/format.js';

const TB = 1024 ** 4;

describe('formatBytes', () => {
  test.each([
    [0, '0 B'],
    [null, '0 B'],
    [undefined, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10239, '10.0 KB'],
    [10240, '10 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
    [5 * TB, '5.0 TB'],
    [2048 * TB, '2048 TB'],
  ])('%s bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('date helpers', () => {
  // 2026-03-05 14:07:09 UTC; the tests run in UTC with an English locale.
  const when = Date.UTC(2026, 2, 5, 14, 7, 9) / 1000;

  test('write the local date in the user locale', () => {
    expect(formatDateTime(when)).toBe('Mar 5, 2026, 02:07 PM');
    expect(formatShortDate(when)).toBe('Mar 5');
  });

  test.each([0, null, undefined])('%s reads Unknown', (t) => {
    expect(formatDateTime(t)).toBe('Unknown');
    expect(formatShortDate(t)).toBe('Unknown');
  });
});

describe('parentFolder', () => {
  test.each([
    ['C:\\Data\\plan.pdf', 'C:/Data'],
    ['plan.pdf', 'plan.pdf'],
    ['\\\\?\\C:\\Data\\plan.pdf', '//?/C:/Data'],
    ['C:/Data/Sub/plan.pdf', 'C:/Data/Sub'],
    ['/home/ana/plans/site.dwg', '/home/ana/plans'],
    // Linux paths: a backslash is part of a name.
    ['/home/ana/a\\b/site.dwg', '/home/ana/a\\b'],
    ['/home/ana/site\\v2.dwg', '/home/ana'],
    ['/site.dwg', '/site.dwg'],
  ])('%s is in %s', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });
});

describe('folderName', () => {
  test.each([
    ['C:\\Data\\Plans', 'Plans'],
    ['C:\\Data\\Plans\\', 'Plans'],
    ['\\\\?\\C:\\Data', 'Data'],
    ['C:/Data//Plans//', 'Plans'],
    ['/home/ana/plans', 'plans'],
    ['/home/ana/plans/', 'plans'],
    ['/home/ana/a\\b', 'a\\b'],
    ['/', '/'],
    ['\\\\', '\\\\'],
    ['', ''],
  ])('%s is named %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});

describe('mergeExtensions', () => {
  test('cleans, adds to the built-in types, drops repeats and sorts by code units', () => {
    expect(mergeExtensions(['.PDF', ' ', ' STEP '])).toEqual([
      'csv', 'doc', 'docx', 'dwg', 'dxf', 'jpg', 'pdf', 'png', 'rvt', 'step', 'txt', 'xls', 'xlsx',
    ]);
  });

  test.each([
    [[], [...builtInExtensions].sort()],
    [['..tar'], [...builtInExtensions, '.tar'].sort()],
    [['Zip', 'zip', 'ÄRC'], [...builtInExtensions, 'zip', 'ärc'].sort()],
    [['B7', 'a10'], [...builtInExtensions, 'a10', 'b7'].sort()],
  ])('%j gives %j', (list, merged) => {
    expect(mergeExtensions(list)).toEqual(merged);
  });

  test('code unit order, not the locale order', () => {
    expect(mergeExtensions(['é', 'z']).slice(-2)).toEqual(['z', 'é']);
  });
});
