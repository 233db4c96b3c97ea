import { describe, expect, it, vi } from 'vitest';
import { deferred } from './fakeBridge.js';
import { eventStubs } from './organizeStubs.js';
import {
  STASH_QUESTION,
  acceptSuggestion,
  actionLabel,
  dismissSuggestion,
  editedSuggestion,
  generateSuggestions,
  revertAction,
  suggestionErrorText,
} from '../src/organize/organizeActions.js';

const BUSY =
  'Veltrin AI is busy or has reached its usage limit, so organization suggestions are not available right now.';
const UNAVAILABLE =
  'Veltrin AI is temporarily unavailable, so organization suggestions are not available right now.';
const OTHER = 'Veltrin AI could not generate organization suggestions right now.';

const file = (id, name) => ({ id, path: `/data/${name}`, name, extension: 'pdf', size_bytes: 10 });

const suggestion = (overrides) => ({
  id: 'ai-0',
  kind: 'AI: Naming',
  action: 'rename',
  title: 'Give the plan a clear name',
  reason: 'The name says nothing.',
  suggested_name: 'Site plan.pdf',
  suggested_folder: null,
  warning: null,
  files: [file(1, 'scan001.pdf')],
  ...overrides,
});

// App's side of an action: events recorded as calls, commands as mocks.
function fakeApp(overrides = {}) {
  const state = { suggestions: [suggestion(), suggestion({ id: 'ai-1', title: 'Other' })] };
  const app = {
    selectedPath: '/data',
    lastRequest: { keywords: 'plan', limit: 120 },
    commands: {
      aiCleanupSuggestions: vi.fn(async () => []),
      executeCleanupSuggestion: vi.fn(async (sent) => ({ id: 5, title: sent.title, files: [] })),
      revertOrganizationAction: vi.fn(async () => [{ id: 5, reverted_at: 9 }]),
      searchFiles: vi.fn(async () => [file(2, 'Site plan.pdf')]),
    },
    ...eventStubs(),
    removeSuggestion: vi.fn((id) => {
      state.suggestions = state.suggestions.filter((item) => item.id !== id);
    }),
    setFiles: vi.fn(),
    showNotice: vi.fn(),
    showError: vi.fn(),
    loadActions: vi.fn(async () => {}),
    refreshIndexViews: vi.fn(async () => {}),
    confirm: vi.fn(async () => true),
    waitForPaint: vi.fn(async () => {}),
    ...overrides,
  };
  return { app, state };
}

describe('suggestionErrorText', () => {
  it.each([
    ['AI request failed with 429 Too Many Requests: slow down', BUSY],
    ['AI request failed with 429 Too Many Requests: not available', BUSY],
    ['AI assistance is not available right now.', UNAVAILABLE],
    ['Service NOT CONFIGURED', UNAVAILABLE],
    ['AI request failed with 503 Service Unavailable: Not Configured yet', UNAVAILABLE],
    ['Could not reach Veltrin AI: connection refused', OTHER],
    ['', OTHER],
  ])('%j', (text, sentence) => {
    expect(suggestionErrorText(text)).toBe(sentence);
  });

  it('reads the message of an error object', () => {
    expect(suggestionErrorText(new Error('AI request failed with 429 Too Many Requests: '))).toBe(BUSY);
    expect(suggestionErrorText(new Error('This action is available in the Veltrin desktop app.'))).toBe(OTHER);
  });
});

it.each([
  ['stash', 'Stash'],
  ['rename', 'Rename'],
  ['move', 'Move'],
  ['archive', 'Move'],
  [undefined, 'Move'],
])('actionLabel(%j) is %j', (action, label) => {
  expect(actionLabel(action)).toBe(label);
});

describe('editedSuggestion', () => {
  const both = suggestion({ action: 'move', suggested_name: 'Plan.pdf', suggested_folder: 'Plans' });
  it.each([
    ['no edit', undefined, 'Plan.pdf', 'Plans'],
    ['an emptied name', { name: '' }, 'Plan.pdf', 'Plans'],
    ['only the folder edited', { folder: 'Archive/2024' }, 'Plan.pdf', 'Archive/2024'],
    ['blanks typed as the name', { name: '   ' }, '   ', 'Plans'],
    ['both typed', { name: ' New.pdf', folder: 'Old ' }, ' New.pdf', 'Old '],
  ])('%s', (_, edit, name, folder) => {
    const sent = editedSuggestion(both, edit);
    expect(sent).toEqual({ ...both, suggested_name: name, suggested_folder: folder });
    expect(sent.files).toBe(both.files);
  });
});

// The first call of `first` came before the first call of `then`.
const sentBefore = (first, then) => first.mock.invocationCallOrder[0] < then.mock.invocationCallOrder[0];

describe('generateSuggestions', () => {
  it('opens the busy panel before the request and shows the reply', async () => {
    const list = [suggestion()];
    const reply = deferred();
    const { app } = fakeApp();
    app.commands.aiCleanupSuggestions.mockReturnValue(reply.promise);
    const running = generateSuggestions(app);
    expect(app.startGenerating).toHaveBeenCalled();
    await vi.waitFor(() => expect(app.commands.aiCleanupSuggestions).toHaveBeenCalled());
    expect(app.waitForPaint).toHaveBeenCalled();
    expect(app.endGenerating).not.toHaveBeenCalled();
    reply.resolve(list);
    await running;
    expect(app.showSuggestions).toHaveBeenCalledWith(list);
    expect(app.showNotice).not.toHaveBeenCalled();
    expect(app.failGenerating).not.toHaveBeenCalled();
    expect(app.endGenerating).toHaveBeenCalledTimes(1);
    expect(sentBefore(app.showSuggestions, app.endGenerating)).toBe(true);
  });

  it('an empty reply keeps the panel open with an info notice', async () => {
    const { app } = fakeApp();
    await generateSuggestions(app);
    expect(app.showSuggestions).toHaveBeenCalledWith([]);
    expect(app.failGenerating).not.toHaveBeenCalled();
    expect(app.showNotice).toHaveBeenCalledWith('info', 'AI did not find any organization suggestions for this index yet.');
  });

  it('a failure goes to the console, closes the panel and shows only the sentence', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { app } = fakeApp();
    app.commands.aiCleanupSuggestions.mockRejectedValue('AI request failed with 429 Too Many Requests: {}');
    await generateSuggestions(app);
    expect(warn).toHaveBeenCalledWith(
      'Veltrin AI organization suggestions failed',
      'AI request failed with 429 Too Many Requests: {}',
    );
    expect(app.failGenerating).toHaveBeenCalledTimes(1);
    expect(app.showSuggestions).not.toHaveBeenCalled();
    expect(app.showNotice).toHaveBeenCalledWith('info', BUSY);
    expect(app.showError).not.toHaveBeenCalled();
    expect(sentBefore(app.failGenerating, app.endGenerating)).toBe(true);
    warn.mockRestore();
  });
});

describe('acceptSuggestion checks that send nothing', () => {
  it.each([
    ['a rename without a name', { action: 'rename', suggested_name: null }, 'Add a name idea before accepting this rename suggestion.'],
    ['a rename with a blank name', { action: 'rename', suggested_name: ' \t ' }, 'Add a name idea before accepting this rename suggestion.'],
    ['a move without a folder', { action: 'move', suggested_folder: null }, 'Add a folder idea before accepting this move suggestion.'],
    ['a move with a blank folder', { action: 'move', suggested_folder: '  ' }, 'Add a folder idea before accepting this move suggestion.'],
  ])('%s', async (_, overrides, message) => {
    const { app } = fakeApp();
    await acceptSuggestion(suggestion(overrides), app);
    expect(app.showNotice).toHaveBeenCalledWith('info', message);
    expect(app.confirm).not.toHaveBeenCalled();
    expect(app.startApplying).not.toHaveBeenCalled();
    expect(app.commands.executeCleanupSuggestion).not.toHaveBeenCalled();
  });

  it('a stash answered with no sends nothing and shows no notice', async () => {
    const { app } = fakeApp({ confirm: vi.fn(async () => false) });
    await acceptSuggestion(suggestion({ action: 'stash' }), app);
    expect(app.confirm).toHaveBeenCalledWith(STASH_QUESTION);
    expect(app.commands.executeCleanupSuggestion).not.toHaveBeenCalled();
    expect(app.showNotice).not.toHaveBeenCalled();
    expect(app.startApplying).not.toHaveBeenCalled();
  });

  it('asks the stash question through window.confirm when App gives no other way', async () => {
    const asked = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { app } = fakeApp({ confirm: undefined });
    await acceptSuggestion(suggestion({ action: 'stash' }), app);
    expect(asked).toHaveBeenCalledWith(STASH_QUESTION);
    expect(app.commands.executeCleanupSuggestion).not.toHaveBeenCalled();
    asked.mockRestore();
  });
});

describe('acceptSuggestion', () => {
  it('carries out the suggestion, drops its card and reloads everything together', async () => {
    const { app, state } = fakeApp();
    const actions = deferred();
    app.loadActions.mockReturnValue(actions.promise);
    const sent = suggestion({ suggested_name: ' Site plan.pdf ' });
    const running = acceptSuggestion(sent, app);
    expect(app.startApplying).toHaveBeenCalledWith('ai-0');
    // Each reload leaves before any of them has answered.
    await vi.waitFor(() => expect(app.commands.searchFiles).toHaveBeenCalledWith(app.lastRequest));
    expect(app.loadActions).toHaveBeenCalled();
    expect(app.refreshIndexViews).toHaveBeenCalledWith('/data');
    expect(app.endApplying).not.toHaveBeenCalled();
    actions.resolve();
    await running;
    expect(app.commands.executeCleanupSuggestion).toHaveBeenCalledWith(sent, 'The name says nothing.');
    expect(app.showNotice).toHaveBeenCalledWith('success', 'Applied suggestion: Give the plan a clear name');
    expect(state.suggestions.map((s) => s.id)).toEqual(['ai-1']);
    expect(app.setFiles).toHaveBeenCalledWith([file(2, 'Site plan.pdf')]);
    expect(app.endApplying).toHaveBeenCalledTimes(1);
  });

  it('an accepted stash sends an empty reason as a null remark', async () => {
    const { app } = fakeApp();
    const sent = suggestion({ action: 'stash', reason: '' });
    await acceptSuggestion(sent, app);
    expect(app.confirm).toHaveBeenCalledWith(STASH_QUESTION);
    expect(app.commands.executeCleanupSuggestion).toHaveBeenCalledWith(sent, null);
  });

  it('sends no search when no search has run', async () => {
    const { app } = fakeApp({ lastRequest: null });
    await acceptSuggestion(suggestion(), app);
    expect(app.loadActions).toHaveBeenCalled();
    expect(app.refreshIndexViews).toHaveBeenCalledWith('/data');
    expect(app.commands.searchFiles).not.toHaveBeenCalled();
    expect(app.setFiles).not.toHaveBeenCalled();
  });

  it('a failed command shows its error and keeps the card', async () => {
    const { app, state } = fakeApp();
    app.commands.executeCleanupSuggestion.mockRejectedValue('No files were moved. They may have already been moved or removed.');
    await acceptSuggestion(suggestion(), app);
    expect(app.showError).toHaveBeenCalledWith('No files were moved. They may have already been moved or removed.');
    expect(state.suggestions).toHaveLength(2);
    expect(app.loadActions).not.toHaveBeenCalled();
    expect(app.endApplying).toHaveBeenCalledTimes(1);
  });

  it('a failed reload shows its error after the success notice; the card is gone', async () => {
    const { app, state } = fakeApp();
    app.refreshIndexViews.mockRejectedValue('database is locked');
    await acceptSuggestion(suggestion(), app);
    expect(app.showNotice).toHaveBeenCalledWith('success', 'Applied suggestion: Give the plan a clear name');
    expect(app.showError).toHaveBeenCalledWith('database is locked');
    expect(state.suggestions.map((s) => s.id)).toEqual(['ai-1']);
    expect(app.endApplying).toHaveBeenCalledTimes(1);
  });
});

it('dismissSuggestion drops the card and sends nothing', () => {
  const { app, state } = fakeApp();
  dismissSuggestion('ai-0', app);
  expect(state.suggestions.map((s) => s.id)).toEqual(['ai-1']);
  expect(Object.values(app.commands).every((command) => command.mock.calls.length === 0)).toBe(true);
  expect(app.showNotice).not.toHaveBeenCalled();
});

describe('revertAction', () => {
  it('takes the new list, tells the user and reloads the views and the last search', async () => {
    const { app } = fakeApp();
    await revertAction(5, app);
    expect(app.commands.revertOrganizationAction).toHaveBeenCalledWith(5);
    expect(app.setActions).toHaveBeenCalledWith([{ id: 5, reverted_at: 9 }]);
    expect(app.showNotice).toHaveBeenCalledWith('success', 'Reverted the selected Veltrin change.');
    expect(app.refreshIndexViews).toHaveBeenCalledWith('/data');
    expect(app.commands.searchFiles).toHaveBeenCalledWith(app.lastRequest);
    expect(app.loadActions).not.toHaveBeenCalled();
  });

  it('sends no search when no search has run', async () => {
    const { app } = fakeApp({ lastRequest: null });
    await revertAction(5, app);
    expect(app.refreshIndexViews).toHaveBeenCalled();
    expect(app.commands.searchFiles).not.toHaveBeenCalled();
  });

  it('a refused revert shows the native error and changes nothing', async () => {
    const { app } = fakeApp();
    app.commands.revertOrganizationAction.mockRejectedValue('This action has already been reverted.');
    await revertAction(5, app);
    expect(app.showError).toHaveBeenCalledWith('This action has already been reverted.');
    expect(app.setActions).not.toHaveBeenCalled();
    expect(app.showNotice).not.toHaveBeenCalled();
    expect(app.refreshIndexViews).not.toHaveBeenCalled();
  });
});
