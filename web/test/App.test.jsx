import { answer, calls, deferred, sent } from './fakeBridge.js';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import App, { noticeMs } from '../src/App.jsx';
import { settle } from './settle.js';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const root = (id, path) => ({ id, path, added_at: 1 });
const stats = (folder_count, file_count, total_size_bytes = 0) => ({
  folder_count,
  file_count,
  latest_indexed_at: null,
  total_size_bytes,
});
const file = (id, name, size_bytes, modified_at) => ({
  id,
  path: `/data/${name}`,
  name,
  extension: name.split('.').pop(),
  size_bytes,
  created_at: null,
  modified_at,
  indexed_at: 1,
  source_root: '/data',
});
const child = (name, file_count) => ({ path: `/data/${name}`, name, file_count });
const summary = (errors = []) => ({ scanned_files: 3, skipped_files: 0, errors });


async function start(table = {}) {
  answer(table);
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await settle();
}

const notice = () => screen.queryByText((_, el) => el?.classList?.contains('notice') ?? false);
const metricValues = () =>
  [...document.querySelectorAll('.metric strong')].map((el) => el.textContent);
const press = (name) => fireEvent.click(screen.getByRole('button', { name }));
const menuOptions = () => {
  if (!screen.queryByRole('menu')) fireEvent.click(document.querySelector('.file-type-trigger'));
  return within(screen.getByRole('menu'))
    .getAllByRole('checkbox')
    .map((box) => box.parentElement.textContent);
};

describe('start-up', () => {
  test('loads the roots and statistics, then the extensions, top folders and change log', async () => {
    const rootsReply = deferred();
    answer({});
    await start({
      list_scan_roots: () => rootsReply.promise,
      dashboard_stats: stats(1, 4, 2048),
      list_file_extensions: ['step'],
    });
    expect(screen.getByText('Veltrin is getting ready')).toBeTruthy();
    expect(calls.map((c) => c.cmd).sort()).toEqual(['dashboard_stats', 'list_scan_roots']);
    // Commands without arguments go out without an arguments object.
    expect(calls.every((c) => c.argCount === 0)).toBe(true);

    rootsReply.resolve([root(1, '/data/plans')]);
    await settle();
    expect(calls.map((c) => c.cmd).slice(2).sort()).toEqual([
      'list_file_extensions',
      'list_folder_children',
      'list_organization_actions',
    ]);
    expect(sent('list_folder_children')[0].args).toEqual({ parentPath: null });
    expect(screen.queryByText('Veltrin is getting ready')).toBeNull();
    expect(metricValues()).toEqual(['1', '4', '2.0 KB', 'Unknown']);
    expect(screen.getByText('plans')).toBeTruthy();
    expect(menuOptions()).toContain('.step');
    expect(notice()).toBeNull();
  });

  test('a failing first step shows one error and sends nothing more', async () => {
    await start({
      list_scan_roots: () => {
        throw 'database is locked';
      },
    });
    expect(calls.map((c) => c.cmd).sort()).toEqual(['dashboard_stats', 'list_scan_roots']);
    expect(notice().textContent).toBe('database is locked');
    expect(notice().classList.contains('error')).toBe(true);
    expect(screen.queryByText('Veltrin is getting ready')).toBeNull();
    expect(metricValues()).toEqual(['0', '0', '0 B', 'Unknown']);
  });

  test('a failing loader of the second step still lets the others set their fields', async () => {
    const topFolders = deferred();
    await start({
      list_scan_roots: [root(1, '/data')],
      dashboard_stats: stats(1, 0),
      list_folder_children: () => topFolders.promise,
      list_file_extensions: ['step'],
    });
    expect(screen.getByText('Veltrin is getting ready')).toBeTruthy();
    topFolders.reject('disk I/O error');
    await settle();
    expect(notice().textContent).toBe('disk I/O error');
    expect(screen.queryByText('Veltrin is getting ready')).toBeNull();
    expect(menuOptions()).toContain('.step');
    // A stats reply with no files marks every root as waiting for its first scan.
    expect(screen.getByText('Pending scan')).toBeTruthy();
  });
});

describe('notices', () => {
  test('each notice stays 15 s from its own appearance; Dismiss clears at once', async () => {
    vi.useFakeTimers();
    await start({});
    const noFolders = 'No folders selected yet. Add a folder under Look in these folders.';
    const startupCalls = calls.length;
    press('Find best matches');
    await settle();
    expect(notice().textContent).toBe(noFolders);
    expect(notice().classList.contains('info')).toBe(true);
    // Without roots a search sends nothing.
    expect(calls.length).toBe(startupCalls);

    act(() => vi.advanceTimersByTime(10000));
    press('Find best matches');
    await settle();
    act(() => vi.advanceTimersByTime(noticeMs - 1));
    expect(notice().textContent).toBe(noFolders);
    act(() => vi.advanceTimersByTime(1));
    expect(notice()).toBeNull();

    press('Find best matches');
    await settle();
    press('Dismiss message');
    expect(notice()).toBeNull();
  });
});

async function startWithRoot(table = {}) {
  await start({
    list_scan_roots: [root(1, '/data')],
    dashboard_stats: stats(1, 3, 300),
    list_file_extensions: ['step'],
    list_folder_children: (args) => (args.parentPath === null ? [child('alpha', 2), child('beta', 0)] : []),
    scan_for_search: summary(),
    search_files: [file(1, 'b.pdf', 100, 30), file(2, 'a.pdf', 300, 10), file(3, 'c10.txt', 100, 20)],
    ...table,
  });
}

const rowNames = () => [...document.querySelectorAll('tbody .file-name')].map((el) => el.textContent);

describe('search', () => {
  test('interprets, scans, refreshes the index views, then searches; and reports', async () => {
    await startWithRoot({ ai_interpret_search: { keywords: 'wall', extensions: ['pdf'], rough_time: null } });
    fireEvent.change(screen.getByPlaceholderText('retaining wall, estimate, final'), { target: { value: ' walls ' } });
    calls.length = 0;
    press('Find best matches');
    expect(screen.getAllByText('Checking folders').length).toBe(2);
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual([
      'ai_interpret_search',
      'scan_for_search',
      'dashboard_stats',
      'list_file_extensions',
      'list_folder_children',
      'search_files',
    ]);
    const request = { keywords: 'wall', description: '', extensions: ['pdf'], folder_path: '', rough_time: '', limit: 120 };
    expect(sent('scan_for_search')[0].args).toEqual({ request });
    expect(sent('search_files')[0].args).toEqual({ request });
    expect(notice().textContent).toBe('Found 3 likely matches. AI interpreted the search details.');
    expect(notice().classList.contains('success')).toBe(true);
    expect(screen.getByText('3 files shown')).toBeTruthy();
    expect(screen.queryByText('Checking folders')).toBeNull();
    expect(screen.getByText('Not indexed')).toBeTruthy();
  });

  test('a failed interpretation still searches, and says so', async () => {
    await startWithRoot({
      ai_interpret_search: () => {
        throw 'AI assistance is not available right now.';
      },
    });
    fireEvent.change(screen.getByPlaceholderText('Drainage spreadsheet from yesterday'), { target: { value: 'sheet' } });
    press('Find best matches');
    await settle();
    expect(sent('search_files')[0].args.request).toMatchObject({ keywords: '', description: 'sheet' });
    expect(notice().textContent).toBe('Found 3 likely matches. AI assistance is not set up, so Veltrin used local search rules.');
    expect(notice().classList.contains('info')).toBe(true);
  });

  test('the index views change all together or not at all', async () => {
    await startWithRoot();
    press('Find best matches');
    await settle();
    expect(metricValues()).toEqual(['1', '3', '300 B', 'Unknown']);
    const tiles = () => [...document.querySelectorAll('.folder-tree-item span')].map((el) => el.textContent);
    expect(tiles()).toEqual(['alpha', 'beta']);

    answer({
      list_scan_roots: [root(1, '/data')],
      dashboard_stats: stats(2, 9, 900),
      list_file_extensions: () => {
        throw 'no such table: files';
      },
      list_folder_children: [child('gamma', 1)],
      scan_for_search: summary(),
      search_files: [],
    });
    press('Find best matches');
    await settle();
    expect(notice().textContent).toBe('no such table: files');
    expect(metricValues()).toEqual(['1', '3', '300 B', 'Unknown']);
    expect(tiles()).toEqual(['alpha', 'beta']);
    expect(menuOptions()).toContain('.step');
    expect(sent('search_files')).toEqual([]);
  });

  test('sort headers order the rows and show the direction', async () => {
    await startWithRoot();
    press('Find best matches');
    await settle();
    const header = (name) => screen.getByRole('button', { name });
    const arrow = (name) => header(name).querySelector('svg').getAttribute('class');
    expect(rowNames()).toEqual(['b.pdf', 'c10.txt', 'a.pdf']);
    expect(header('Modified').classList.contains('active')).toBe(true);
    expect(arrow('Modified')).toContain('lucide-arrow-down');
    expect(arrow('Size')).toContain('lucide-arrow-up-down');

    press('Size');
    expect(rowNames()).toEqual(['a.pdf', 'b.pdf', 'c10.txt']);
    expect(header('Modified').classList.contains('active')).toBe(false);
    expect(arrow('Size')).toContain('lucide-arrow-down');
    press('Size');
    expect(rowNames()).toEqual(['b.pdf', 'c10.txt', 'a.pdf']);
    expect(arrow('Size')).toContain('lucide-arrow-up');
    expect(header('Size').closest('th').getAttribute('aria-sort')).toBe('ascending');
    press('Name');
    expect(rowNames()).toEqual(['a.pdf', 'b.pdf', 'c10.txt']);
    press('Type');
    expect(rowNames()).toEqual(['a.pdf', 'b.pdf', 'c10.txt']);
    press('Type');
    expect(rowNames()).toEqual(['c10.txt', 'a.pdf', 'b.pdf']);

    // The order starts afresh when the table is shown anew.
    press('Organize these files');
    press('Find files');
    expect(rowNames()).toEqual(['b.pdf', 'c10.txt', 'a.pdf']);
  });

  test('choosing a folder narrows the last search without changing it', async () => {
    await startWithRoot();
    press('Find best matches');
    await settle();
    calls.length = 0;
    fireEvent.click(screen.getByText('alpha'));
    await settle();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['list_folder_children', { parentPath: '/data/alpha' }],
      ['search_files', { request: expect.objectContaining({ folder_path: '/data/alpha' }) }],
    ]);
    const crumbs = within(screen.getByLabelText('Selected folder path'));
    expect(crumbs.getAllByRole('button').map((b) => b.textContent)).toEqual(['All', 'data', 'alpha']);
    expect(screen.getByText('No deeper folders found here.')).toBeTruthy();

    calls.length = 0;
    fireEvent.click(crumbs.getByRole('button', { name: 'data' }));
    await settle();
    expect(calls.map((c) => c.args)).toEqual([
      { parentPath: '/data' },
      { request: expect.objectContaining({ folder_path: '/data' }) },
    ]);

    // A new search scans and searches the folder chosen in the filter.
    calls.length = 0;
    press('Find best matches');
    await settle();
    expect(sent('scan_for_search')[0].args.request.folder_path).toBe('/data');
    expect(sent('list_folder_children')[0].args).toEqual({ parentPath: '/data' });

    press('All folders');
    await settle();
    expect(screen.queryByLabelText('Selected folder path')).toBeNull();
  });

  test('Clear empties the form and the results and reloads the top folders first', async () => {
    await startWithRoot();
    fireEvent.change(screen.getByPlaceholderText('retaining wall, estimate, final'), { target: { value: 'wall' } });
    press('Find best matches');
    await settle();
    fireEvent.click(screen.getByText('alpha'));
    await settle();
    calls.length = 0;
    press('Clear');
    await settle();
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([
      ['list_folder_children', { parentPath: null }],
      ['dashboard_stats', undefined],
      ['list_file_extensions', undefined],
      ['list_folder_children', { parentPath: null }],
    ]);
    expect(screen.getByPlaceholderText('retaining wall, estimate, final').value).toBe('');
    expect(screen.queryByText('Best matches')).toBeNull();
    expect(notice().textContent).toMatch(/^Found 3 likely matches/);
  });

  test('a failed scan is reported and nothing more is sent', async () => {
    await startWithRoot({
      scan_for_search: () => {
        throw 'Could not read folder: Permission denied';
      },
    });
    calls.length = 0;
    press('Find best matches');
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['scan_for_search']);
    expect(notice().textContent).toBe('Could not read folder: Permission denied');
    expect(screen.queryByText('Best matches')).toBeNull();
    expect(screen.queryByText('Checking folders')).toBeNull();
  });

  test('Clear reports a failure to reload the top folders and keeps the results', async () => {
    await startWithRoot();
    press('Find best matches');
    await settle();
    answer({
      list_folder_children: () => {
        throw 'database disk image is malformed';
      },
    });
    press('Clear');
    await settle();
    expect(notice().textContent).toBe('database disk image is malformed');
    expect(calls.map((c) => c.cmd)).toEqual(['list_folder_children']);
    expect(screen.getByText('Best matches')).toBeTruthy();
  });

  test('removing a folder hides the results', async () => {
    await startWithRoot({ remove_scan_root: [] });
    press('Find best matches');
    await settle();
    press('Remove /data');
    await settle();
    expect(sent('remove_scan_root')[0].args).toEqual({ id: 1 });
    expect(notice().textContent).toBe('Folder removed from the index.');
    expect(screen.queryByText('Best matches')).toBeNull();
    expect(screen.getByText('Add at least one folder before checking for files.')).toBeTruthy();
  });

  test('adding a folder through the picker; a cancelled picker changes nothing', async () => {
    const picked = [null, '/data/new'];
    await start({
      'dialog:open': () => picked.shift(),
      add_scan_root: (args) => [root(1, args.path)],
    });
    press('Add folder');
    await settle();
    expect(sent('dialog:open')[0].args).toEqual({ directory: true, multiple: false, title: 'Choose a folder to scan' });
    expect(sent('add_scan_root')).toEqual([]);
    expect(notice()).toBeNull();

    press('Add folder');
    await settle();
    expect(sent('add_scan_root')[0].args).toEqual({ path: '/data/new' });
    expect(notice().textContent).toBe('Folder added. It will be checked when you search.');
    expect(notice().classList.contains('success')).toBe(true);
    expect(screen.getByTitle('/data/new').textContent).toBe('new/data/new');
  });

  test('a failed reveal shows the error', async () => {
    await startWithRoot({
      reveal_file: () => {
        throw 'No such file or directory';
      },
    });
    press('Find best matches');
    await settle();
    fireEvent.click(screen.getAllByRole('button', { name: 'Reveal in folder' })[0]);
    await settle();
    expect(sent('reveal_file')[0].args).toEqual({ path: '/data/b.pdf' });
    expect(notice().textContent).toBe('No such file or directory');
  });
});

describe('file-type menu', () => {
  test('chosen types keep their order; Any file type clears them', async () => {
    await start({});
    const trigger = document.querySelector('.file-type-trigger');
    fireEvent.click(trigger);
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    const menu = within(screen.getByRole('menu'));
    fireEvent.click(menu.getByLabelText('.pdf'));
    fireEvent.click(menu.getByLabelText('.dwg'));
    expect(trigger.textContent).toBe('.pdf, .dwg');
    expect(menu.getByLabelText('Any file type').checked).toBe(false);
    fireEvent.click(menu.getByLabelText('.pdf'));
    expect(trigger.textContent).toBe('.dwg');
    fireEvent.click(menu.getByLabelText('Any file type'));
    expect(trigger.textContent).toBe('Any file type');
    fireEvent.click(trigger);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  test('the date inputs open only for a custom range', async () => {
    await start({});
    const from = screen.getByLabelText('From date');
    expect(from.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Last saved / modified'), { target: { value: 'custom range' } });
    expect(from.disabled).toBe(false);
    expect(screen.getByLabelText('To date').disabled).toBe(false);
  });
});
