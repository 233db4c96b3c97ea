// The page in a plain browser: no bridge object, so nothing is sent and the fallbacks answer.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import * as api from '../src/api.js';
import App from '../src/App.jsx';

const outside = 'This action is available in the Veltrin desktop app.';

describe('wrappers outside the desktop window', () => {
  test.each([
    ['listScanRoots', [], []],
    ['searchFiles', [{}], []],
    ['aiInterpretSearch', ['x'], { keywords: null, extensions: [], rough_time: null }],
    ['dashboardStats', [], { folder_count: 0, file_count: 0, latest_indexed_at: null, total_size_bytes: 0 }],
    ['listFileExtensions', [], []],
    ['listFolderChildren', ['/x'], []],
    ['aiCleanupSuggestions', [], []],
    ['listOrganizationActions', [], []],
    ['revertOrganizationAction', [1], []],
  ])('%s answers its fallback', async (name, args, fallback) => {
    expect(api.isDesktopApp).toBe(false);
    await expect(api[name](...args)).resolves.toEqual(fallback);
  });

  test.each([
    ['addScanRoot', ['/x']],
    ['removeScanRoot', [1]],
    ['scanForSearch', [{}]],
    ['executeCleanupSuggestion', [{}, 'why']],
    ['revealFile', ['/x']],
    ['openFolderDialog', [{}]],
  ])('%s fails with the desktop-only message', async (name, args) => {
    await expect(api[name](...args)).rejects.toThrow(new Error(outside));
  });
});

test('the page starts empty and quiet, and its actions say they need the desktop app', async () => {
  render(<App />);
  await act(async () => {});
  expect(screen.queryByText('Veltrin is getting ready')).toBeNull();
  expect([...document.querySelectorAll('.metric strong')].map((el) => el.textContent)).toEqual([
    '0',
    '0',
    '0 B',
    'Unknown',
  ]);
  expect(document.querySelector('.notice')).toBeNull();

  fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
  await act(async () => {});
  expect(document.querySelector('.notice.info').textContent).toBe(
    'Folder selection works in the Veltrin desktop app window.',
  );

  fireEvent.click(screen.getByRole('button', { name: 'Find best matches' }));
  await act(async () => {});
  expect(document.querySelector('.notice.info').textContent).toBe(
    'No folders selected yet. Add a folder under Look in these folders.',
  );
});
