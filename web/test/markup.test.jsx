// The page's fixed markup: the order of its blocks, which icon stands where and at what size,
// and the labels, tooltips and placeholders that users and assistive technology read.
import { answer, deferred } from './fakeBridge.js';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import App from '../src/App.jsx';
import { settle } from './settle.js';


const file = (id, name) => ({
  id,
  path: `/data/sub/${name}`,
  name,
  extension: '',
  size_bytes: 10,
  created_at: null,
  modified_at: 1700000000,
  indexed_at: 1,
  source_root: '/data',
});

// The icon inside a block: its lucide name and its size.
const icon = (selector) => {
  const svg = document.querySelector(`${selector} svg`);
  const name = [...svg.classList].find((c) => c.startsWith('lucide-'));
  return [name, svg.getAttribute('width'), svg.getAttribute('height')];
};
const attribute = (selector, name) => document.querySelector(selector)?.getAttribute(name);
const childClasses = (selector) =>
  [...document.querySelector(selector).children].map((el) => `${el.tagName.toLowerCase()}.${el.className}`);

// Tables of [block, lucide name, size] and of [element, attribute, value].
const showsIcons = (table) =>
  test.each(table)('%s shows %s at %s', (selector, name, size) => {
    expect(icon(selector)).toEqual([name, size, size]);
  });
const hasAttributes = (table) =>
  test.each(table)('%s has %s "%s"', (selector, name, value) => {
    expect(attribute(selector, name)).toBe(value);
  });

describe('the page with no folders yet', () => {
  beforeAll(async () => {
    // The start-up never ends here, so its busy line stays.
    answer({ list_scan_roots: () => deferred().promise });
    render(<App />);
    await settle();
  });
  afterAll(cleanup);

  test('the blocks stand in order while the start-up runs', () => {
    expect(childClasses('main.app-shell')).toEqual(['section.workspace']);
    expect(childClasses('.workspace')).toEqual([
      'header.topbar',
      'section.thinking-status',
      'section.metrics-grid',
      'section.content-grid',
    ]);
    expect(childClasses('.topbar')).toEqual(['div.brand-lockup', 'nav.view-tabs']);
    expect(childClasses('#search')).toEqual([
      'div.panel-heading',
      'div.look-in',
      'div.search-grid',
      'details.advanced-filters',
      'div.actions-row',
    ]);
  });

  showsIcons([
    ['.metric:nth-child(1) .metric-icon', 'lucide-folder', '18'],
    ['.metric:nth-child(2) .metric-icon', 'lucide-file-search', '18'],
    ['.metric:nth-child(3) .metric-icon', 'lucide-hard-drive', '18'],
    ['.metric:nth-child(4) .metric-icon', 'lucide-calendar-clock', '18'],
    ['.look-in-heading', 'lucide-plus', '18'],
    ['.look-in-empty', 'lucide-folder', '20'],
    ['.advanced-filters summary', 'lucide-chevron-down', '16'],
    ['.file-type-trigger', 'lucide-chevron-down', '16'],
    ['.primary-button', 'lucide-search', '18'],
    ['.ai-badge', 'lucide-sparkles', '15'],
  ]);

  hasAttributes([
    ['.brand-logo', 'aria-label', 'Veltrin logo'],
    ['.brand-logo-mark', 'alt', ''],
    ['.brand-logo-picture source', 'media', '(prefers-color-scheme: dark)'],
    ['.view-tabs', 'aria-label', 'Veltrin sections'],
    ['.thinking-status', 'role', 'status'],
    ['.thinking-avatar', 'aria-hidden', 'true'],
    ['.thinking-avatar', 'focusable', 'false'],
    ['.thinking-avatar', 'viewBox', '0 0 300 300'],
    ['.metrics-grid', 'aria-label', 'File index metrics'],
    ['.search-grid label:nth-child(1) input', 'placeholder', 'retaining wall, estimate, final'],
    ['.search-grid label:nth-child(2) input', 'placeholder', 'Drainage spreadsheet from yesterday'],
    ['.file-type-trigger', 'aria-expanded', 'false'],
  ]);
});

describe('the page with results for a chosen folder', () => {
  beforeAll(async () => {
    answer({
      list_scan_roots: [{ id: 7, path: '/data', added_at: 1 }],
      list_folder_children: ({ parentPath }) =>
        parentPath === '/data/sub' ? [] : [{ path: '/data/sub', name: 'sub', file_count: 0 }],
      ai_interpret_search: { keywords: null, extensions: [], rough_time: null },
      scan_for_search: { scanned_files: 1, skipped_files: 0, errors: [] },
      search_files: [file(1, 'plan.pdf')],
    });
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Find best matches' }));
    await settle();
    fireEvent.click(document.querySelector('.folder-tree-item'));
    await settle();
  });
  afterAll(cleanup);

  test('the notice stands between the header and the metrics', () => {
    // in a dock of its own, which floats it over the page
    expect(childClasses('.workspace')).toEqual([
      'header.topbar',
      'div.notice-dock',
      'section.metrics-grid',
      'section.content-grid',
    ]);
    expect(childClasses('.notice-dock')).toEqual(['div.notice info']);
    expect(childClasses('.main-column')).toEqual(['section.panel', 'section.panel']);
  });

  showsIcons([
    ['.notice-close', 'lucide-x', '15'],
    ['.folder-chip', 'lucide-folder-open', '16'],
    ['.chip-remove', 'lucide-trash2', '14'],
    ['.breadcrumb-part', 'lucide-chevron-right', '14'],
    ['.folder-filter-empty', 'lucide-folder', '18'],
    ['.file-type-cell', 'lucide-file-text', '15'],
    ['.table-actions .icon-button', 'lucide-eye', '16'],
  ]);

  hasAttributes([
    ['.notice', 'role', 'status'],
    ['.notice-close', 'aria-label', 'Dismiss message'],
    ['.folder-chip > span', 'title', '/data'],
    ['.chip-remove', 'title', 'Remove folder'],
    ['.chip-remove', 'aria-label', 'Remove /data'],
    ['.folder-filter', 'aria-label', 'Filter by folder'],
    ['.folder-breadcrumbs', 'aria-label', 'Selected folder path'],
    ['th:last-child', 'aria-label', 'Actions'],
    ['tbody td:nth-child(5)', 'title', '/data/sub'],
    ['.table-actions .icon-button', 'title', 'Reveal in folder'],
    ['.table-actions .icon-button', 'aria-label', 'Reveal in folder'],
  ]);

  test('a type cell without an extension reads file', () => {
    expect(document.querySelector('.file-type-cell').textContent).toBe('file');
  });
});

describe('the page with results and top-level folder tiles', () => {
  beforeAll(async () => {
    answer({
      list_scan_roots: [{ id: 7, path: '/data', added_at: 1 }],
      list_folder_children: [{ path: '/data/sub', name: 'sub', file_count: 1200 }],
      ai_interpret_search: { keywords: null, extensions: [], rough_time: null },
      scan_for_search: { scanned_files: 0, skipped_files: 0, errors: [] },
      search_files: [],
    });
    render(<App />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Find best matches' }));
    await settle();
  });
  afterAll(cleanup);

  test('a tile shows its icon, the path as the tooltip of the name and the localised count', () => {
    expect(icon('.folder-tree-item')).toEqual(['lucide-folder-open', '17', '17']);
    expect(attribute('.folder-tree-item span', 'title')).toBe('/data/sub');
    expect(document.querySelector('.folder-tree-item small').textContent).toBe('1,200');
  });

  test('an empty result shows the empty table line', () => {
    expect(icon('.table-state')).toEqual(['lucide-file-search', '28', '28']);
    expect(document.querySelector('.table-state').textContent).toBe('Add folders and scan to see files here.');
  });
});
