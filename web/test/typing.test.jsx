// Typing in the search form while results are on show re-renders no result row. Each row
// render formats its date once, so a spy on formatDateTime counts row renders.
import { answer } from './fakeBridge.js';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import App from '../src/App.jsx';
import { formatDateTime } from '../src/format.js';
import { settle } from './settle.js';

vi.mock('../src/format.js', async (original) => {
  const real = await original();
  return { ...real, formatDateTime: vi.fn(real.formatDateTime) };
});

afterEach(cleanup);

const results = (count, tag) =>
  Array.from({ length: count }, (_, i) => ({
    id: i + 1,
    path: `/data/${tag}-${i}.pdf`,
    name: `${tag}-${i}.pdf`,
    extension: 'pdf',
    size_bytes: 100 + i,
    created_at: null,
    modified_at: 1_700_000_000 + i,
    indexed_at: 1,
    source_root: '/data',
  }));

const type = (placeholderOrLabel, texts) => {
  const field = screen.queryByPlaceholderText(placeholderOrLabel) ?? screen.getByLabelText(placeholderOrLabel);
  for (const text of texts) fireEvent.change(field, { target: { value: text } });
};
const keystrokes = (word) => [...word].map((_, k) => word.slice(0, k + 1));

test('typing in any field of the form renders no result row again; a new result list does', async () => {
  const found = [results(30, 'plan')];
  answer({
    list_scan_roots: [{ id: 1, path: '/data', added_at: 1 }],
    scan_for_search: { scanned_files: 30, skipped_files: 0, errors: [] },
    search_files: () => found.shift(),
  });
  render(<App />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Find best matches' }));
  await settle();
  expect(screen.getByText('30 files shown')).toBeTruthy();
  const rowRenders = () => formatDateTime.mock.calls.length;
  const before = rowRenders();
  expect(before).toBeGreaterThanOrEqual(30);

  type('retaining wall, estimate, final', keystrokes('wall'));
  type('Drainage spreadsheet from yesterday', keystrokes('sheet'));
  fireEvent.click(screen.getByText('Advanced filters'));
  fireEvent.click(document.querySelector('.file-type-trigger'));
  fireEvent.click(within(screen.getByRole('menu')).getByLabelText('.pdf'));
  fireEvent.click(within(screen.getByRole('menu')).getByLabelText('Any file type'));
  type('Last saved / modified', ['today', 'custom range']);
  type('From date', ['2024-01-01', '2024-02-03']);
  type('To date', ['2024-03-04']);
  await settle();
  expect(screen.getByPlaceholderText('retaining wall, estimate, final').value).toBe('wall');
  expect(rowRenders()).toBe(before);

  // The count does count: a new list of results renders its rows.
  found.push(results(30, 'wall'));
  fireEvent.click(screen.getByRole('button', { name: 'Find best matches' }));
  await settle();
  expect(screen.getByText('wall-0.pdf')).toBeTruthy();
  expect(rowRenders()).toBeGreaterThanOrEqual(before + 30);
});
