import '@testing-library/jest-dom/vitest';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import * as api from '../src/api.js';
import OrganizeView from '../src/OrganizeView.jsx';
import { usePending } from '../src/state/pending.js';
import { eventStubs } from './organizeStubs.js';

vi.mock('../src/api.js', async (original) => ({
  ...(await original()),
  aiCleanupSuggestions: vi.fn(async () => []),
  executeCleanupSuggestion: vi.fn(async (sent) => ({ id: 7, title: sent.title, files: [] })),
  revertOrganizationAction: vi.fn(async () => []),
  searchFiles: vi.fn(async () => []),
}));

beforeEach(() => vi.clearAllMocks());
afterEach(cleanup);

const file = (id) => ({ id, path: `/data/site/file-${id}.pdf`, name: `file-${id}.pdf`, extension: 'pdf', size_bytes: 1536 });

const suggestion = (overrides) => ({
  id: 'ai-0',
  kind: 'AI: Layout',
  action: 'move',
  title: 'Gather the site plans',
  reason: 'They belong to one project.',
  suggested_name: null,
  suggested_folder: 'Site plans',
  warning: null,
  files: [file(1)],
  ...overrides,
});

const action = (overrides) => ({
  id: 3,
  action_type: 'rename',
  title: 'Name the survey',
  remark: null,
  created_at: 1_700_000_000,
  reverted_at: null,
  files: [{ original_path: '/a', new_path: '/b' }],
  ...overrides,
});

// App's part: the suggestions and the running commands live in state, so dismissed and
// accepted cards really leave; everything else is given as it stands.
function Harness({ initial, page, shared }) {
  const [suggestions, setSuggestions] = useState(initial);
  const accepting = usePending();
  const reverting = usePending();
  return (
    <OrganizeView
      organize={{ ...page, suggestions }}
      accepting={accepting}
      reverting={reverting}
      organizeEvents={{
        ...page,
        removeSuggestion: (id) => setSuggestions((list) => list.filter((item) => item.id !== id)),
        loadActions: shared.loadActions,
      }}
      scanSummary={page.scanSummary}
      selectedPath={page.selectedPath}
      lastRequest={page.lastRequest}
      setFiles={page.setFiles}
      refreshIndexViews={shared.refreshIndexViews}
      showNotice={shared.showNotice}
      showError={shared.showError}
      onReveal={shared.revealInFolder}
    />
  );
}

function renderView({ suggestions = [], ...fields } = {}) {
  const page = {
    isLoadingSuggestions: false,
    suggestionsOpen: false,
    applyingId: null,
    scanSummary: null,
    actions: [],
    lastRequest: null,
    selectedPath: '',
    ...eventStubs(),
    setFiles: vi.fn(),
    ...fields,
  };
  const shared = {
    showNotice: vi.fn(),
    showError: vi.fn(),
    loadActions: vi.fn(async () => {}),
    refreshIndexViews: vi.fn(async () => {}),
    revealInFolder: vi.fn(),
  };
  render(<Harness initial={suggestions} page={page} shared={shared} />);
  return { page, shared };
}

const panel = () => screen.getByRole('heading', { name: 'Organization suggestions' }).closest('section');
const accept = (card = document) => within(card).getByRole('button', { name: 'Accept suggestion' });

describe('the suggestion panel', () => {
  it('starts with the introduction, whose button asks for suggestions', async () => {
    const { page } = renderView({ suggestions: [suggestion()], isLoadingSuggestions: true });
    expect(panel()).toHaveClass('panel', 'organization-panel');
    expect(within(panel()).getByText('AI assistance is enabled for reorganizing files after your approval.')).toBeInTheDocument();
    expect(screen.getByText(/^Ask Veltrin for practical reorganization ideas/)).toBeInTheDocument();
    expect(screen.getByText('Group project files')).toBeInTheDocument();
    expect(screen.getByText('Stash old duplicates')).toBeInTheDocument();
    expect(screen.queryByRole('article')).toBeNull();
    const button = screen.getByRole('button', { name: 'Generate suggestions' });
    expect(button).toHaveClass('ghost-button', 'suggestion-generate');
    fireEvent.click(button);
    expect(page.startGenerating).toHaveBeenCalled();
    await waitFor(() => expect(api.aiCleanupSuggestions).toHaveBeenCalledTimes(1));
  });

  it.each([
    ['busy', { isLoadingSuggestions: true, suggestions: [suggestion()] }, 'Veltrin AI is reviewing the indexed files', true],
    ['empty', { suggestions: [] }, 'No organization suggestions yet. Scan a project folder and try again.', false],
  ])('open and %s shows its line', (_, fields, line, busy) => {
    renderView({ suggestionsOpen: true, ...fields });
    const shown = within(panel()).getByText(line);
    expect(shown).toHaveClass('suggestion-empty');
    expect(shown.querySelector('.thinking-avatar') !== null).toBe(busy);
    expect(screen.queryByRole('button', { name: 'Generate suggestions' })).toBeNull();
    expect(screen.queryByRole('article')).toBeNull();
  });

  it('lists one card per suggestion in the order received', () => {
    renderView({
      suggestionsOpen: true,
      suggestions: [
        suggestion({ id: 'ai-0', title: 'First', action: 'stash', warning: 'Check before stashing.' }),
        suggestion({ id: 'ai-1', title: 'Second', action: 'rename', suggested_name: 'Plan.pdf', suggested_folder: null }),
      ],
    });
    const cards = screen.getAllByRole('article');
    expect(cards.map((card) => card.querySelector('.suggestion-heading strong').textContent)).toEqual(['First', 'Second']);
    expect(cards[0]).toHaveClass('suggestion-card');
    expect(within(cards[0]).getByText('They belong to one project.').tagName).toBe('P');
    expect(within(cards[0]).getByText('Stash')).toBeInTheDocument();
    expect(within(cards[0]).getByText('Check before stashing.')).toHaveClass('suggestion-warning');
    expect(within(cards[0]).getByRole('textbox', { name: 'Folder idea' })).toHaveValue('Site plans');
    expect(within(cards[0]).queryByRole('textbox', { name: 'Name idea' })).toBeNull();
    expect(within(cards[1]).getByText('Rename')).toBeInTheDocument();
    expect(within(cards[1]).getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    expect(within(cards[1]).queryByRole('textbox', { name: 'Folder idea' })).toBeNull();
    expect(cards[1].querySelector('.suggestion-warning')).toBeNull();
  });

  it('a card without ideas or warning has neither box', () => {
    renderView({ suggestionsOpen: true, suggestions: [suggestion({ action: 'stash', suggested_folder: '', warning: '' })] });
    expect(panel().querySelector('.suggestion-meta')).toBeNull();
    expect(panel().querySelector('.suggestion-warning')).toBeNull();
  });

  it('shows the first four of six files; a file button reveals its file', () => {
    const files = [1, 2, 3, 4, 5, 6].map(file);
    const { shared } = renderView({ suggestionsOpen: true, suggestions: [suggestion({ files })] });
    const buttons = within(panel().querySelector('.suggestion-files')).getAllByRole('button');
    // each button's tooltip is its path
    const tips = buttons.map((b) => document.getElementById(b.getAttribute('aria-describedby')));
    expect(tips.map((tip) => [tip.getAttribute('role'), tip.textContent])).toEqual(files.slice(0, 4).map((f) => ['tooltip', f.path]));
    expect(buttons[0]).toHaveAccessibleDescription(files[0].path);
    expect(buttons[0]).toHaveTextContent('file-1.pdf1.5 KB');
    expect(buttons[0].querySelector('svg')).not.toBeNull();
    fireEvent.click(buttons[2]);
    expect(shared.revealInFolder).toHaveBeenCalledWith(files[2]);
  });

  it('a file named twice gets two buttons', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderView({ suggestionsOpen: true, suggestions: [suggestion({ files: [file(3), file(3)] })] });
    expect(within(panel().querySelector('.suggestion-files')).getAllByRole('button')).toHaveLength(2);
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
  });

  it('while a card is applied every Accept is disabled and that card reads Applying', () => {
    renderView({
      suggestionsOpen: true,
      applyingId: 'ai-1',
      suggestions: [suggestion({ id: 'ai-0' }), suggestion({ id: 'ai-1' })],
    });
    const [first, second] = screen.getAllByRole('article');
    expect(accept(first)).toBeDisabled();
    const applying = within(second).getByRole('button', { name: 'Applying' });
    expect(applying).toBeDisabled();
    expect(applying.querySelector('.thinking-avatar')).not.toBeNull();
    expect(within(second).getByRole('button', { name: 'Not now' })).toBeEnabled();
    expect(within(second).getByRole('textbox', { name: 'Folder idea' })).toBeEnabled();
  });
});

describe('the idea edits', () => {
  const both = suggestion({ suggested_name: 'Plan.pdf', suggested_folder: 'Plans' });

  it('an emptied name input stays empty and the suggested name is sent', async () => {
    renderView({ suggestionsOpen: true, suggestions: [both] });
    const name = screen.getByRole('textbox', { name: 'Name idea' });
    fireEvent.change(name, { target: { value: '' } });
    expect(name).toHaveValue('');
    fireEvent.click(accept());
    await waitFor(() => expect(api.executeCleanupSuggestion).toHaveBeenCalledWith(both, 'They belong to one project.'));
  });

  it('editing only the folder keeps the suggested name on show and in what is sent', async () => {
    renderView({ suggestionsOpen: true, suggestions: [both] });
    fireEvent.change(screen.getByRole('textbox', { name: 'Folder idea' }), { target: { value: 'Archive' } });
    expect(screen.getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    fireEvent.click(accept());
    await waitFor(() =>
      expect(api.executeCleanupSuggestion).toHaveBeenCalledWith({ ...both, suggested_folder: 'Archive' }, both.reason),
    );
  });

  it('a folder idea of blanks is refused with a notice and nothing is sent', async () => {
    const { shared } = renderView({ suggestionsOpen: true, suggestions: [both] });
    fireEvent.change(screen.getByRole('textbox', { name: 'Folder idea' }), { target: { value: '   ' } });
    fireEvent.click(accept());
    await waitFor(() =>
      expect(shared.showNotice).toHaveBeenCalledWith('info', 'Add a folder idea before accepting this move suggestion.'),
    );
    expect(api.executeCleanupSuggestion).not.toHaveBeenCalled();
  });

  it('edits belong to their own card, and Not now removes the card without sending', async () => {
    renderView({ suggestionsOpen: true, suggestions: [both, { ...both, id: 'ai-1', title: 'Second' }] });
    const [first, second] = screen.getAllByRole('article');
    fireEvent.change(within(first).getByRole('textbox', { name: 'Name idea' }), { target: { value: 'Mine.pdf' } });
    expect(within(second).getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    fireEvent.click(within(first).getByRole('button', { name: 'Not now' }));
    expect(screen.getAllByRole('article')).toHaveLength(1);
    expect(api.executeCleanupSuggestion).not.toHaveBeenCalled();
    fireEvent.click(accept());
    await waitFor(() =>
      expect(api.executeCleanupSuggestion).toHaveBeenCalledWith({ ...both, id: 'ai-1', title: 'Second' }, both.reason),
    );
    await waitFor(() => expect(screen.queryByRole('article')).toBeNull());
  });
});

// Each kind offers the input of the idea it needs, empty when the suggestion has none.
describe('a card without the idea its action needs', () => {
  const kinds = [
    ['rename', 'Name idea', 'suggested_name', 'Folder idea', 'Site plan.pdf', 'Add a name idea before accepting this rename suggestion.'],
    ['move', 'Folder idea', 'suggested_folder', 'Name idea', 'Site plans', 'Add a folder idea before accepting this move suggestion.'],
  ];
  const cases = kinds.flatMap(([action, label, ...rest]) => [null, ''].map((suggested) => [action, label, suggested, ...rest]));
  it.each(cases)(
    'a %s card shows an empty %s input (suggested %j); Accept asks for it, then sends what was typed',
    async (action, label, suggested, field, otherLabel, typed, asks) => {
      const card = suggestion({ action, suggested_name: null, suggested_folder: null, [field]: suggested });
      const { shared } = renderView({ suggestionsOpen: true, suggestions: [card] });
      const input = screen.getByRole('textbox', { name: label });
      expect(input).toHaveValue('');
      expect(screen.queryByRole('textbox', { name: otherLabel })).toBeNull();
      fireEvent.click(accept());
      await waitFor(() => expect(shared.showNotice).toHaveBeenCalledWith('info', asks));
      expect(api.executeCleanupSuggestion).not.toHaveBeenCalled();
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.click(accept());
      await waitFor(() => expect(api.executeCleanupSuggestion).toHaveBeenCalledWith({ ...card, [field]: typed }, card.reason));
    },
  );
});

describe('the last-scan panel', () => {
  const lastScan = () => screen.getByRole('heading', { name: 'Last scan' }).closest('section');

  it('before any scan', () => {
    renderView();
    expect(within(lastScan()).getByText('No scan yet')).toBeInTheDocument();
    expect(within(lastScan()).getByText('No scan warnings.')).toHaveClass('muted', 'scan-muted');
  });

  it.each([
    [1234, `${(1234).toLocaleString()} files skipped: temporary or not matching the search`],
    [1, '1 file skipped: temporary or not matching the search'],
    [0, '0 files skipped: temporary or not matching the search'],
  ])('a scan without errors that skipped %i files says so', (skipped, line) => {
    renderView({ scanSummary: { scanned_files: 4, skipped_files: skipped, errors: [] } });
    expect(within(lastScan()).getByText(line)).toBeInTheDocument();
    expect(within(lastScan()).getByText('No scan warnings.')).toBeInTheDocument();
  });

  it.each([
    [1, '1 folder or file could not be read', 1],
    [9, '9 folders or files could not be read', 8],
  ])('%i errors', (count, summary, listed) => {
    const errors = Array.from({ length: count }, (_, i) => `Could not read /data/locked-${i}: Permission denied`);
    renderView({ scanSummary: { scanned_files: 0, skipped_files: 0, errors } });
    const details = lastScan().querySelector('details.error-details');
    expect(details.open).toBe(false);
    expect(details.querySelector('summary')).toHaveTextContent(summary);
    expect(details.querySelector('summary svg')).not.toBeNull();
    expect([...details.querySelectorAll('li')].map((li) => li.textContent)).toEqual(errors.slice(0, listed));
    expect(within(lastScan()).queryByText('No scan warnings.')).toBeNull();
  });
});

describe('the change log', () => {
  it('says where accepted changes will appear', () => {
    renderView();
    expect(screen.getByText('Accepted organization changes will appear here.')).toHaveClass('suggestion-empty');
  });

  it('shows each action with its label, details, remark and revert state', async () => {
    const files = (n) => Array.from({ length: n }, (_, i) => ({ original_path: `/o${i}`, new_path: `/n${i}` }));
    const date = new Date(1_700_000_000 * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    const { page } = renderView({
      actions: [
        action({ id: 3, files: files(1), remark: 'The name says nothing.' }),
        action({ id: 2, action_type: 'stash', title: 'Old copies', files: files(3), reverted_at: 1_700_000_100 }),
        action({ id: 1, action_type: 'move', title: 'Plans', files: [], remark: '' }),
      ],
    });
    const cards = screen.getAllByRole('article');
    expect(cards[0]).toHaveClass('history-card');
    expect(cards[0]).toHaveTextContent(`RenameName the survey${date} · 1 file`);
    expect(within(cards[0]).getByText('The name says nothing.').tagName).toBe('P');
    expect(cards[1]).toHaveTextContent(`StashOld copies${date} · 3 files`);
    expect(cards[2]).toHaveTextContent(`MovePlans${date} · 0 files`);
    expect(cards[2].querySelector('p')).toBeNull();

    const reverted = within(cards[1]).getByRole('button');
    expect(reverted).toHaveTextContent('Reverted');
    expect(reverted).toBeDisabled();
    fireEvent.click(within(cards[0]).getByRole('button', { name: 'Revert' }));
    await waitFor(() => expect(page.setActions).toHaveBeenCalledWith([]));
    expect(api.revertOrganizationAction).toHaveBeenCalledWith(3);
  });
});
