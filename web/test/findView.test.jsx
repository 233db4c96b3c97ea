// The search form's keys and menu, the counts of the results panel and bringing new results
// into view, inside App through the stand-in bridge.
import { answer, sent } from './fakeBridge.js';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import App from '../src/App.jsx';
import { ResultsPanel } from '../src/FindView.jsx';
import { settle } from './settle.js';

const found = (count) =>
  Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    path: `/data/plan-${i}.pdf`,
    name: `plan-${i}.pdf`,
    extension: 'pdf',
    size_bytes: 10,
    created_at: null,
    modified_at: 1_700_000_000,
    indexed_at: 1,
    source_root: '/data',
  }));

async function startWithRoot(table = {}) {
  answer({
    list_scan_roots: [{ id: 1, path: '/data', added_at: 1 }],
    list_folder_children: (args) => (args.parentPath === null ? [{ path: '/data/sub', name: 'sub', file_count: 1 }] : []),
    scan_for_search: { scanned_files: 1, skipped_files: 0, errors: [] },
    search_files: found(2),
    ...table,
  });
  render(<App />);
  await settle();
}

const press = (name) => fireEvent.click(screen.getByRole('button', { name }));
const trigger = () => document.querySelector('.file-type-trigger');
const menu = () => screen.queryByRole('menu');

afterEach(cleanup);

describe('Enter in the search form', () => {
  const keywords = () => screen.getByLabelText('Keywords');
  test.each([
    ['Keywords', () => keywords()],
    ['Description', () => screen.getByLabelText('Description')],
    ['From date', () => screen.getByLabelText('From date')],
  ])('in %s runs the search', async (_, field) => {
    await startWithRoot();
    fireEvent.keyDown(field(), { key: 'Enter' });
    await settle();
    expect(sent('scan_for_search')).toHaveLength(1);
    expect(screen.getByText('2 files shown')).toBeTruthy();
  });

  test.each([
    ['another key in Keywords', () => keywords(), { key: 'a' }],
    ['Enter while a word is being composed', () => keywords(), { key: 'Enter', isComposing: true }],
    ['Enter on the Clear button', () => screen.getByRole('button', { name: 'Clear' }), { key: 'Enter' }],
    ['Enter on a file type', () => within(screen.getByRole('menu')).getByLabelText('.pdf'), { key: 'Enter' }],
    ['Enter on the time choice', () => screen.getByLabelText('Last saved / modified'), { key: 'Enter' }],
  ])('%s runs nothing', async (_, field, key) => {
    await startWithRoot();
    fireEvent.click(trigger());
    fireEvent.keyDown(field(), key);
    await settle();
    expect(sent('scan_for_search')).toEqual([]);
  });
});

describe('the file-type menu', () => {
  test.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement, { key: 'Escape' })],
    ['a press outside', () => fireEvent.pointerDown(screen.getByText('Find a file'))],
  ])('closes on %s and gives the focus back to its trigger', async (_, close) => {
    await startWithRoot();
    fireEvent.click(trigger());
    const option = within(menu()).getByLabelText('.pdf');
    option.focus();
    fireEvent.click(option);
    close();
    await settle();
    expect(menu()).toBeNull();
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(trigger());
    // the choice made before stays
    expect(trigger().textContent).toBe('.pdf');
  });

  test('a press outside on a field closes it and leaves the focus in that field', async () => {
    await startWithRoot();
    fireEvent.click(trigger());
    const field = screen.getByLabelText('Keywords');
    fireEvent.pointerDown(field);
    field.focus();
    await settle();
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(field);
  });

  test('stays open when the focus leaves for nothing, as when the window loses it', async () => {
    await startWithRoot();
    fireEvent.click(trigger());
    const option = within(menu()).getByLabelText('.pdf');
    option.focus();
    option.blur();
    await settle();
    expect(document.activeElement).toBe(document.body);
    expect(menu()).not.toBeNull();
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
  });

  test('stays open on presses inside it and on other keys', async () => {
    await startWithRoot();
    fireEvent.click(trigger());
    fireEvent.pointerDown(within(menu()).getByLabelText('.dwg'));
    fireEvent.pointerDown(trigger().querySelector('span'));
    fireEvent.keyDown(document.body, { key: 'ArrowDown' });
    expect(menu()).not.toBeNull();
  });
});

test.each([
  [1, '1 file shown'],
  [2, '2 files shown'],
  [0, 'No indexed files to show yet'],
])('the results panel with %i results reads %s', (count, text) => {
  render(<ResultsPanel files={found(count)} folders={[]} selectedPath="" />);
  expect(screen.getByRole('heading', { name: 'Best matches' }).nextSibling.textContent).toBe(text);
});

describe('new results come into view', () => {
  const scrolled = vi.fn();
  let reducedMotion = false;
  beforeEach(() => {
    scrolled.mockReset();
    Element.prototype.scrollIntoView = scrolled;
    window.matchMedia = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)' && reducedMotion });
  });
  afterEach(() => {
    delete Element.prototype.scrollIntoView;
    delete window.matchMedia;
  });
  const panel = () => screen.getByRole('heading', { name: 'Best matches' }).closest('section');

  test.each([
    [false, 'smooth'],
    [true, 'auto'],
  ])('after each search the user starts (reduced motion %s: %s), not after a folder choice', async (reduce, behavior) => {
    reducedMotion = reduce;
    await startWithRoot();
    expect(scrolled).not.toHaveBeenCalled();
    press('Find best matches');
    await settle();
    expect(scrolled.mock.calls).toEqual([[{ behavior, block: 'start' }]]);
    expect(scrolled.mock.contexts[0]).toBe(panel());

    fireEvent.click(screen.getByText('sub'));
    await settle();
    press('Organize');
    press('Find files');
    await settle();
    expect(scrolled).toHaveBeenCalledTimes(1);

    fireEvent.keyDown(screen.getByLabelText('Keywords'), { key: 'Enter' });
    await settle();
    expect(scrolled).toHaveBeenCalledTimes(2);
    expect(scrolled.mock.contexts[1]).toBe(panel());
  });

  test('not after a search that fails or has no folder to look in', async () => {
    await startWithRoot({
      scan_for_search: () => {
        throw 'Could not read folder: Permission denied';
      },
    });
    press('Find best matches');
    await settle();
    answer({ remove_scan_root: [] });
    press('Remove /data');
    await settle();
    press('Find best matches');
    await settle();
    expect(document.querySelector('.notice').textContent).toBe('No folders selected yet. Add a folder under Look in these folders.');
    expect(scrolled).not.toHaveBeenCalled();
  });
});
