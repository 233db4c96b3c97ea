// What the Organize view does: the suggestion texts and the three actions that reach the
// native side. The actions take what they need as one object (the view's events, the
// loaders, the last search, the command wrappers) so they can run against the page's state
// as well as against test doubles.
import { errorText } from '../api.js';

export const STASH_QUESTION =
  'Veltrin will move these files to a recoverable Veltrin Stash folder. They will not be permanently deleted. Continue?';

export function actionLabel(action) {
  if (action === 'stash') return 'Stash';
  if (action === 'rename') return 'Rename';
  return 'Move';
}

export function suggestionErrorText(error) {
  const text = errorText(error);
  if (text.includes('429')) {
    return 'Veltrin AI is busy or has reached its usage limit, so organization suggestions are not available right now.';
  }
  const lower = text.toLowerCase();
  if (lower.includes('not configured') || lower.includes('not available')) {
    return 'Veltrin AI is temporarily unavailable, so organization suggestions are not available right now.';
  }
  return 'Veltrin AI could not generate organization suggestions right now.';
}

// Two animation frames in a row: the busy line has been painted before the request leaves.
export function waitForPaint() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
  });
}

// The card's suggestion with the user's non-empty idea texts in place of the suggested ones.
export function editedSuggestion(suggestion, edit) {
  return {
    ...suggestion,
    suggested_name: edit?.name ? edit.name : suggestion.suggested_name,
    suggested_folder: edit?.folder ? edit.folder : suggestion.suggested_folder,
  };
}

const isBlank = (text) => !text || text.trim() === '';

export async function generateSuggestions(app) {
  const { commands, startGenerating, showSuggestions, failGenerating, endGenerating, showNotice } = app;
  startGenerating();
  try {
    await (app.waitForPaint ?? waitForPaint)();
    const list = await commands.aiCleanupSuggestions();
    showSuggestions(list);
    if (list.length === 0) {
      showNotice('info', 'AI did not find any organization suggestions for this index yet.');
    }
  } catch (error) {
    console.warn('Veltrin AI organization suggestions failed', error);
    failGenerating();
    showNotice('info', suggestionErrorText(error));
  } finally {
    endGenerating();
  }
}

// Reloads after a change on disk, sent together: the index views and, when a search has run,
// that same search again.
function reloadAfterChange(app, alsoActions) {
  const { selectedPath, lastRequest, commands, setFiles } = app;
  return Promise.all([
    alsoActions ? app.loadActions() : null,
    app.refreshIndexViews(selectedPath),
    lastRequest ? commands.searchFiles(lastRequest).then(setFiles) : null,
  ]);
}

export async function acceptSuggestion(suggestion, app) {
  const { commands, showNotice, showError, startApplying, endApplying, removeSuggestion } = app;
  if (suggestion.action === 'rename' && isBlank(suggestion.suggested_name)) {
    showNotice('info', 'Add a name idea before accepting this rename suggestion.');
    return;
  }
  if (suggestion.action === 'move' && isBlank(suggestion.suggested_folder)) {
    showNotice('info', 'Add a folder idea before accepting this move suggestion.');
    return;
  }
  if (suggestion.action === 'stash') {
    const confirm = app.confirm ?? ((question) => window.confirm(question));
    if (!(await confirm(STASH_QUESTION))) return;
  }
  startApplying(suggestion.id);
  try {
    const action = await commands.executeCleanupSuggestion(suggestion, suggestion.reason || null);
    showNotice('success', `Applied suggestion: ${action.title}`);
    removeSuggestion(suggestion.id);
    await reloadAfterChange(app, true);
  } catch (error) {
    showError(error);
  } finally {
    endApplying();
  }
}

// "Not now": the card leaves the list; nothing is sent.
export function dismissSuggestion(id, app) {
  app.removeSuggestion(id);
}

export async function revertAction(id, app) {
  const { commands, setActions, showNotice, showError } = app;
  try {
    setActions(await commands.revertOrganizationAction(id));
    showNotice('success', 'Reverted the selected Veltrin change.');
    await reloadAfterChange(app, false);
  } catch (error) {
    showError(error);
  }
}
