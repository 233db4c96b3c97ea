import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import OrganizeView from './OrganizeView.jsx';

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

function renderView(props = {}) {
  const handlers = {
    onGenerate: vi.fn(),
    onAccept: vi.fn(),
    onDismiss: vi.fn(),
    onReveal: vi.fn(),
    onRevert: vi.fn(),
  };
  const view = render(
    <OrganizeView
      suggestions={[]}
      isLoadingSuggestions={false}
      suggestionsOpen={false}
      applyingId={null}
      scanSummary={null}
      actions={[]}
      {...handlers}
      {...props}
    />,
  );
  return { ...view, ...handlers };
}

// The panel with App's part played by a small owner: dismissals really remove the card.
function OwnedView({ initial, onAccept }) {
  const [suggestions, setSuggestions] = useState(initial);
  return (
    <OrganizeView
      suggestions={suggestions}
      isLoadingSuggestions={false}
      suggestionsOpen
      applyingId={null}
      scanSummary={null}
      actions={[]}
      onGenerate={() => {}}
      onAccept={onAccept}
      onDismiss={(id) => setSuggestions((list) => list.filter((s) => s.id !== id))}
      onReveal={() => {}}
      onRevert={() => {}}
    />
  );
}

const panel = () => screen.getByRole('heading', { name: 'Organization suggestions' }).closest('section');

describe('the suggestion panel', () => {
  it('starts with the introduction, whose button asks for suggestions', () => {
    const { onGenerate } = renderView({ suggestions: [suggestion()], isLoadingSuggestions: true });
    expect(panel()).toHaveClass('panel', 'organization-panel');
    expect(screen.getByText(/Ask Veltrin for practical reorganization ideas/)).toBeInTheDocument();
    expect(screen.getByText('Group project files')).toBeInTheDocument();
    expect(screen.getByText('Stash old duplicates')).toBeInTheDocument();
    expect(screen.queryByRole('article')).toBeNull();
    const button = screen.getByRole('button', { name: 'Generate suggestions' });
    expect(button).toHaveClass('ghost-button', 'suggestion-generate');
    fireEvent.click(button);
    expect(onGenerate).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['busy', { isLoadingSuggestions: true, suggestions: [suggestion()] }, 'Veltrin AI is reviewing the indexed files'],
    ['empty', { suggestions: [] }, 'No organization suggestions yet. Scan a project folder and try again.'],
  ])('open and %s shows its line', (_, props, line) => {
    const { container } = renderView({ suggestionsOpen: true, ...props });
    expect(screen.getByText(line)).toHaveClass('suggestion-empty');
    expect(screen.queryByRole('button', { name: 'Generate suggestions' })).toBeNull();
    expect(screen.queryByRole('article')).toBeNull();
    expect(container.querySelector('.suggestion-empty .thinking-avatar') != null).toBe(_ === 'busy');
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
    expect(cards.map((card) => within(card).getByRole('strong', { hidden: true })?.textContent)).toEqual([
      'First',
      'Second',
    ]);
    expect(cards[0]).toHaveClass('suggestion-card');
    expect(within(cards[0]).getByText('Stash')).toBeInTheDocument();
    expect(within(cards[0]).getByText('Check before stashing.')).toHaveClass('suggestion-warning');
    expect(within(cards[0]).getByRole('textbox', { name: 'Folder idea' })).toHaveValue('Site plans');
    expect(within(cards[0]).queryByRole('textbox', { name: 'Name idea' })).toBeNull();
    expect(within(cards[1]).getByText('Rename')).toBeInTheDocument();
    expect(within(cards[1]).getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    expect(within(cards[1]).queryByRole('textbox', { name: 'Folder idea' })).toBeNull();
    expect(cards[1].querySelector('.suggestion-warning')).toBeNull();
  });

  it('a card without ideas has no idea box', () => {
    const { container } = renderView({
      suggestionsOpen: true,
      suggestions: [suggestion({ action: 'stash', suggested_folder: '', warning: '' })],
    });
    expect(container.querySelector('.suggestion-meta')).toBeNull();
    expect(container.querySelector('.suggestion-warning')).toBeNull();
  });

  it('shows the first four of six files; a file button reveals its file', () => {
    const files = [1, 2, 3, 4, 5, 6].map(file);
    const { onReveal } = renderView({ suggestionsOpen: true, suggestions: [suggestion({ files })] });
    const buttons = within(document.querySelector('.suggestion-files')).getAllByRole('button');
    expect(buttons.map((b) => b.title)).toEqual(files.slice(0, 4).map((f) => f.path));
    expect(buttons[0]).toHaveTextContent('file-1.pdf1.5 KB');
    fireEvent.click(buttons[2]);
    expect(onReveal).toHaveBeenCalledWith(files[2]);
  });

  it('while a card is applied every Accept is disabled and that card reads Applying', () => {
    renderView({
      suggestionsOpen: true,
      applyingId: 'ai-1',
      suggestions: [suggestion({ id: 'ai-0' }), suggestion({ id: 'ai-1' })],
    });
    const [first, second] = screen.getAllByRole('article');
    expect(within(first).getByRole('button', { name: 'Accept suggestion' })).toBeDisabled();
    const applying = within(second).getByRole('button', { name: 'Applying' });
    expect(applying).toBeDisabled();
    expect(applying.querySelector('.thinking-avatar')).not.toBeNull();
    expect(within(second).getByRole('button', { name: 'Not now' })).toBeEnabled();
    expect(within(second).getByRole('textbox', { name: 'Folder idea' })).toBeEnabled();
  });
});

describe('the idea edits', () => {
  const both = suggestion({ suggested_name: 'Plan.pdf', suggested_folder: 'Plans' });

  it('an emptied name input stays empty and the suggested name is sent', () => {
    const onAccept = vi.fn();
    render(<OwnedView initial={[both]} onAccept={onAccept} />);
    const name = screen.getByRole('textbox', { name: 'Name idea' });
    fireEvent.change(name, { target: { value: '' } });
    expect(name).toHaveValue('');
    fireEvent.click(screen.getByRole('button', { name: 'Accept suggestion' }));
    expect(onAccept).toHaveBeenCalledWith({ ...both, suggested_name: 'Plan.pdf' });
  });

  it('editing only the folder keeps the suggested name on show and in what is sent', () => {
    const onAccept = vi.fn();
    render(<OwnedView initial={[both]} onAccept={onAccept} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Folder idea' }), { target: { value: 'Archive' } });
    expect(screen.getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    fireEvent.click(screen.getByRole('button', { name: 'Accept suggestion' }));
    expect(onAccept).toHaveBeenCalledWith({ ...both, suggested_folder: 'Archive' });
  });

  it('edits belong to their own card, and Not now removes the card', () => {
    const onAccept = vi.fn();
    render(<OwnedView initial={[both, { ...both, id: 'ai-1', title: 'Second' }]} onAccept={onAccept} />);
    const [first, second] = screen.getAllByRole('article');
    fireEvent.change(within(first).getByRole('textbox', { name: 'Name idea' }), { target: { value: 'Mine.pdf' } });
    expect(within(second).getByRole('textbox', { name: 'Name idea' })).toHaveValue('Plan.pdf');
    fireEvent.click(within(first).getByRole('button', { name: 'Not now' }));
    expect(screen.getAllByRole('article')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Accept suggestion' }));
    expect(onAccept).toHaveBeenCalledWith({ ...both, id: 'ai-1', title: 'Second' });
  });
});

describe('the last-scan panel', () => {
  const lastScan = () => screen.getByRole('heading', { name: 'Last scan' }).closest('section');

  it('before any scan', () => {
    renderView();
    expect(within(lastScan()).getByText('No scan yet')).toBeInTheDocument();
    expect(within(lastScan()).getByText('No scan warnings.')).toHaveClass('muted', 'scan-muted');
  });

  it('a scan without errors gives the localised skipped count', () => {
    renderView({ scanSummary: { scanned_files: 4, skipped_files: 1234, errors: [] } });
    expect(within(lastScan()).getByText(`${(1234).toLocaleString()} temporary files skipped`)).toBeInTheDocument();
    expect(within(lastScan()).getByText('No scan warnings.')).toBeInTheDocument();
  });

  it.each([
    [1, '1 folder or file could not be read', 1],
    [9, '9 folders or files could not be read', 8],
  ])('%i errors', (count, summary, listed) => {
    const errors = Array.from({ length: count }, (_, i) => `Could not read folder: /data/locked-${i}`);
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

  it('shows each action with its label, details, remark and revert state', () => {
    const files = (n) => Array.from({ length: n }, (_, i) => ({ original_path: `/o${i}`, new_path: `/n${i}` }));
    const date = new Date(1_700_000_000 * 1000).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    const { onRevert } = renderView({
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
    expect(onRevert).toHaveBeenCalledWith(3);
  });
});
