// The Organize view inside App, through a stand-in bridge: what each action sends and how the
// page follows the replies.
import { answer, calls, deferred, sent } from './fakeBridge.js';
import '@testing-library/jest-dom/vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import App from '../src/App.jsx';
import { settle } from './settle.js';

afterEach(cleanup);


const file = (id, name) => ({
  id,
  path: `/data/${name}`,
  name,
  extension: 'pdf',
  size_bytes: 100,
  created_at: null,
  modified_at: 10,
  indexed_at: 1,
  source_root: '/data',
});

const proposals = [
  {
    id: 'ai-0',
    kind: 'AI: Naming',
    action: 'rename',
    title: 'Name the scan',
    reason: 'The name says nothing.',
    suggested_name: 'Survey.pdf',
    suggested_folder: null,
    warning: null,
    files: [file(1, 'scan001.pdf')],
  },
  {
    id: 'ai-1',
    kind: 'AI: Layout',
    action: 'move',
    title: 'Gather the plans',
    reason: '',
    suggested_name: null,
    suggested_folder: 'Plans',
    warning: null,
    files: [file(2, 'plan.pdf')],
  },
];

const logged = (id, title, reverted_at = null) => ({
  id,
  action_type: 'rename',
  title,
  remark: null,
  created_at: 1_700_000_000,
  reverted_at,
  files: [{ original_path: '/data/scan001.pdf', new_path: '/data/Survey.pdf' }],
});

async function start(table = {}) {
  answer({
    list_scan_roots: [{ id: 1, path: '/data', added_at: 1 }],
    scan_for_search: { scanned_files: 2, skipped_files: 3, errors: [] },
    search_files: [file(1, 'scan001.pdf')],
    ai_cleanup_suggestions: proposals,
    execute_cleanup_suggestion: (args) => ({ ...logged(9, args.suggestion.title), remark: args.remark }),
    ...table,
  });
  render(<App />);
  await settle();
}

const press = (name, inside = document.body) => fireEvent.click(within(inside).getByRole('button', { name }));
const notice = () => document.querySelector('.notice');
const card = (title) => screen.getByText(title).closest('article');

async function generate() {
  press('Organize');
  press('Generate suggestions');
  await settle();
}

describe('the Organize view in the page', () => {
  test('asks the AI for eight suggestions once the busy line is up, and lists them', async () => {
    const reply = deferred();
    await start({ ai_cleanup_suggestions: () => reply.promise });
    press('Organize');
    calls.length = 0;
    press('Generate suggestions');
    expect(screen.getByText('Veltrin AI is reviewing the indexed files')).toBeInTheDocument();
    await settle();
    expect(calls).toEqual([{ cmd: 'ai_cleanup_suggestions', args: { limit: 8 }, argCount: 1 }]);
    reply.resolve(proposals);
    await settle();
    expect(screen.getAllByRole('article').map((a) => a.querySelector('strong').textContent)).toEqual([
      'Name the scan',
      'Gather the plans',
    ]);
    expect(notice()).toBeNull();
  });

  test('an accept without any search reloads the log and the index views but sends no search', async () => {
    await start();
    await generate();
    calls.length = 0;
    press('Accept suggestion', card('Name the scan'));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual([
      'execute_cleanup_suggestion',
      'list_organization_actions',
      'dashboard_stats',
      'list_file_extensions',
      'list_folder_children',
    ]);
    expect(sent('execute_cleanup_suggestion')[0].args).toEqual({ suggestion: proposals[0], remark: 'The name says nothing.' });
    expect(notice()).toHaveTextContent('Applied suggestion: Name the scan');
    expect(notice()).toHaveClass('success');
    expect(screen.queryByText('Name the scan')).toBeNull();
  });

  test('after a search, an accept runs that same search again; an empty reason goes as a null remark', async () => {
    await start();
    press('Find best matches');
    await settle();
    const request = sent('search_files')[0].args.request;
    await generate();
    fireEvent.change(within(card('Gather the plans')).getByRole('textbox', { name: 'Folder idea' }), {
      target: { value: '/data/Archive' },
    });
    calls.length = 0;
    press('Accept suggestion', card('Gather the plans'));
    await settle();
    expect(sent('execute_cleanup_suggestion')[0].args).toEqual({
      suggestion: { ...proposals[1], suggested_folder: '/data/Archive' },
      remark: null,
    });
    expect(sent('search_files').map((c) => c.args)).toEqual([{ request }]);
    expect(sent('list_folder_children').map((c) => c.args)).toEqual([{ parentPath: null }]);
  });

  test('a failed accept shows the native error and keeps the card; Accept waits while one applies', async () => {
    const reply = deferred();
    await start({ execute_cleanup_suggestion: () => reply.promise });
    await generate();
    press('Accept suggestion', card('Name the scan'));
    await settle();
    expect(within(card('Name the scan')).getByRole('button', { name: 'Applying' })).toBeDisabled();
    expect(within(card('Gather the plans')).getByRole('button', { name: 'Accept suggestion' })).toBeDisabled();
    reply.reject('No files were moved. They may have already been moved or removed.');
    await settle();
    expect(notice()).toHaveTextContent('No files were moved. They may have already been moved or removed.');
    expect(notice()).toHaveClass('error');
    expect(within(card('Name the scan')).getByRole('button', { name: 'Accept suggestion' })).toBeEnabled();
  });

  test('a failed generation brings the introduction back with an info sentence', async () => {
    await start({
      ai_cleanup_suggestions: () => {
        throw 'AI request failed with 429 Too Many Requests: busy';
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await generate();
    expect(warn).toHaveBeenCalledWith(
      'Veltrin AI organization suggestions failed',
      'AI request failed with 429 Too Many Requests: busy',
    );
    warn.mockRestore();
    expect(notice()).toHaveTextContent(
      'Veltrin AI is busy or has reached its usage limit, so organization suggestions are not available right now.',
    );
    expect(notice()).toHaveClass('info');
    expect(screen.getByRole('button', { name: 'Generate suggestions' })).toBeInTheDocument();
  });

  test('edits start afresh when the view is shown again; cards stay', async () => {
    await start();
    await generate();
    const name = () => within(card('Name the scan')).getByRole('textbox', { name: 'Name idea' });
    fireEvent.change(name(), { target: { value: 'Mine.pdf' } });
    press('Find files');
    press('Organize');
    expect(name()).toHaveValue('Survey.pdf');
  });

  test('a search closes the open panel; the last-scan panel shows its summary', async () => {
    await start();
    await generate();
    press('Find files');
    press('Find best matches');
    await settle();
    press('Organize');
    expect(screen.getByRole('button', { name: 'Generate suggestions' })).toBeInTheDocument();
    expect(screen.getByText('3 files skipped: temporary or not matching the search')).toBeInTheDocument();
  });

  test('a revert takes the new list, tells the user and refreshes', async () => {
    await start({
      list_organization_actions: [logged(4, 'Name the scan')],
      revert_organization_action: [logged(4, 'Name the scan', 1_700_000_100)],
    });
    press('Organize');
    calls.length = 0;
    press('Revert');
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual([
      'revert_organization_action',
      'dashboard_stats',
      'list_file_extensions',
      'list_folder_children',
    ]);
    expect(sent('revert_organization_action')[0].args).toEqual({ id: 4 });
    expect(notice()).toHaveTextContent('Reverted the selected Veltrin change.');
    expect(screen.getByRole('button', { name: 'Reverted' })).toBeDisabled();
  });
});

describe('a second press while the command runs', () => {
  test('Revert sends one revert; its button waits for the reply', async () => {
    const reply = deferred();
    await start({
      list_organization_actions: [logged(4, 'Name the scan')],
      revert_organization_action: () => reply.promise,
    });
    press('Organize');
    press('Revert');
    press('Revert');
    await settle();
    expect(sent('revert_organization_action')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Revert' })).toBeDisabled();
    reply.resolve([logged(4, 'Name the scan', 1_700_000_100)]);
    await settle();
    expect(notice()).toHaveTextContent('Reverted the selected Veltrin change.');
    expect(notice()).toHaveClass('success');
    expect(screen.getByRole('button', { name: 'Reverted' })).toBeDisabled();
  });

  test('Revert still waits after a visit to Find files: one revert, no error', async () => {
    const reply = deferred();
    await start({
      list_organization_actions: [logged(4, 'Name the scan')],
      // a second revert of one action fails on the native side
      revert_organization_action: () =>
        sent('revert_organization_action').length > 1 ? Promise.reject('This action has already been reverted.') : reply.promise,
    });
    press('Organize');
    press('Revert');
    await settle();
    press('Find files');
    press('Organize');
    expect(screen.getByRole('button', { name: 'Revert' })).toBeDisabled();
    press('Revert');
    reply.resolve([logged(4, 'Name the scan', 1_700_000_100)]);
    await settle();
    expect(sent('revert_organization_action')).toHaveLength(1);
    expect(notice()).toHaveTextContent('Reverted the selected Veltrin change.');
    expect(notice()).toHaveClass('success');
    expect(screen.getByRole('button', { name: 'Reverted' })).toBeDisabled();
  });

  test('a failed revert frees its button for another try', async () => {
    const replies = [Promise.reject('database is locked'), Promise.resolve([])];
    replies[0].catch(() => {});
    await start({
      list_organization_actions: [logged(4, 'Name the scan')],
      revert_organization_action: () => replies.shift(),
    });
    press('Organize');
    press('Revert');
    await settle();
    expect(notice()).toHaveTextContent('database is locked');
    press('Revert');
    await settle();
    expect(sent('revert_organization_action')).toHaveLength(2);
  });

  test.each([
    ['a rename', 'Name the scan', 0],
    ['a stash, asked once', 'Stash the drafts', 1],
  ])('Accept of %s sends one action', async (_, title, questions) => {
    const asked = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const stash = { ...proposals[1], id: 'ai-2', action: 'stash', title: 'Stash the drafts', suggested_folder: null };
    await start({ ai_cleanup_suggestions: [...proposals, stash] });
    await generate();
    const accept = within(card(title)).getByRole('button', { name: 'Accept suggestion' });
    fireEvent.click(accept);
    fireEvent.click(accept);
    await settle();
    expect(sent('execute_cleanup_suggestion')).toHaveLength(1);
    expect(asked).toHaveBeenCalledTimes(questions);
    expect(notice()).toHaveTextContent(`Applied suggestion: ${title}`);
    expect(notice()).toHaveClass('success');
    asked.mockRestore();
  });
});

const choose = (label, value) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const lastScan = () => screen.getByRole('heading', { name: 'Last scan' }).closest('section');
const scanWithError = { scanned_files: 2, skipped_files: 3, errors: ['Could not read /data/locked: Permission denied'] };

async function search() {
  press('Find best matches');
  await settle();
}

// What Clear and a new search forget of the last search: the dates typed for a custom range,
// the request that an accepted suggestion would run again, and the last scan's summary.
describe('what Clear and a new search forget', () => {
  test('after Clear a custom range shows empty dates, and an accepted suggestion sends no search', async () => {
    await start();
    choose('Last saved / modified', 'custom range');
    choose('From date', '2026-01-05');
    choose('To date', '2026-01-20');
    await search();
    expect(sent('search_files')[0].args.request).toMatchObject({
      rough_time: 'custom range',
      date_from: Date.UTC(2026, 0, 5) / 1000,
      date_to: Date.UTC(2026, 0, 20, 23, 59, 59) / 1000,
    });

    press('Clear');
    await settle();
    expect(screen.getByLabelText('Last saved / modified')).toHaveValue('');
    expect(screen.getByLabelText('From date')).toBeDisabled();
    choose('Last saved / modified', 'custom range');
    expect(screen.getByLabelText('From date')).toHaveValue('');
    expect(screen.getByLabelText('To date')).toHaveValue('');

    // Clear also forgot the last search and its scan.
    press('Organize');
    expect(within(lastScan()).getByText('No scan yet')).toBeInTheDocument();
    press('Generate suggestions');
    await settle();
    calls.length = 0;
    press('Accept suggestion', card('Name the scan'));
    await settle();
    expect(sent('execute_cleanup_suggestion')).toHaveLength(1);
    expect(calls.map((c) => c.cmd)).not.toContain('search_files');
    expect(calls.map((c) => c.cmd)).toContain('list_folder_children');
  });

  test('the last-scan panel keeps its summary when the folder goes; a search without folders clears it', async () => {
    await start({ scan_for_search: scanWithError, remove_scan_root: [] });
    await search();
    press('Organize');
    expect(within(lastScan()).getByText('3 files skipped: temporary or not matching the search')).toBeInTheDocument();
    expect(within(lastScan()).getByText('1 folder or file could not be read')).toBeInTheDocument();

    press('Find files');
    press('Remove /data');
    await settle();
    press('Organize');
    expect(within(lastScan()).getByText('3 files skipped: temporary or not matching the search')).toBeInTheDocument();

    press('Find files');
    calls.length = 0;
    await search();
    expect(calls).toEqual([]);
    press('Organize');
    expect(within(lastScan()).getByText('No scan yet')).toBeInTheDocument();
    expect(within(lastScan()).getByText('No scan warnings.')).toBeInTheDocument();
    expect(lastScan().querySelector('details')).toBeNull();
  });
});
