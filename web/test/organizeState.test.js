import { describe, expect, test } from 'vitest';
import { organizeEvents, organizeReducer } from '../src/state/organize.js';

const card = (id) => ({ id, title: id });
const open = {
  suggestions: [card('a'), card('b')],
  actions: [{ id: 1 }],
  isLoadingSuggestions: false,
  suggestionsOpen: true,
  applyingId: null,
};

// Sends one event through the functions the page uses and gives the state after it.
const after = (state, send) => {
  let next = state;
  send(organizeEvents((event) => (next = organizeReducer(next, event))));
  return next;
};

const closed = { ...open, suggestions: [], suggestionsOpen: false };

describe('the Organize view state', () => {
  test.each([
    ['starting a generation opens the panel on its busy line', closed, (e) => e.startGenerating(), { isLoadingSuggestions: true, suggestionsOpen: true }],
    ['its reply becomes the cards', open, (e) => e.showSuggestions([card('c')]), { suggestions: [card('c')] }],
    ['a failed generation brings the introduction back', open, (e) => e.failGenerating(), { suggestions: [], suggestionsOpen: false }],
    ['a generation ends its busy line', { ...open, isLoadingSuggestions: true }, (e) => e.endGenerating(), { isLoadingSuggestions: false }],
    ['applying marks the card', open, (e) => e.startApplying('b'), { applyingId: 'b' }],
    ['applying ends whatever was applied', { ...open, applyingId: 'a' }, (e) => e.endApplying(), { applyingId: null }],
    ['an acceptance or Not now drops the card', open, (e) => e.removeSuggestion('a'), { suggestions: [card('b')] }],
    ['an unknown card drops nothing', open, (e) => e.removeSuggestion('x'), {}],
    ['a search or Clear closes the panel', open, (e) => e.closeSuggestions(), { suggestions: [], suggestionsOpen: false }],
    ['a new change log replaces the old', open, (e) => e.setActions([{ id: 2 }]), { actions: [{ id: 2 }] }],
  ])('%s', (_, before, send, changed) => {
    expect(after(before, send)).toEqual({ ...before, ...changed });
  });

  test('an unknown event changes nothing', () => {
    expect(organizeReducer(open, { type: 'nothing' })).toBe(open);
  });
});
