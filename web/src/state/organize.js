import { useMemo, useReducer } from 'react';
import { listOrganizationActions } from '../api.js';

const initialOrganize = {
  suggestions: [],
  actions: [],
  isLoadingSuggestions: false,
  suggestionsOpen: false,
  applyingId: null,
};

const without = (suggestions, id) => suggestions.filter((item) => item.id !== id);

// What happens to the Organize view's state, event by event.
export function organizeReducer(organize, event) {
  switch (event.type) {
    // The panel goes from its introduction straight to the busy line.
    case 'generationStarted':
      return { ...organize, isLoadingSuggestions: true, suggestionsOpen: true };
    case 'generated':
      return { ...organize, suggestions: event.suggestions };
    // A failed generation brings the introduction back.
    case 'generationFailed':
      return { ...organize, suggestions: [], suggestionsOpen: false };
    case 'generationEnded':
      return { ...organize, isLoadingSuggestions: false };
    case 'applying':
      return { ...organize, applyingId: event.id };
    case 'applyingEnded':
      return { ...organize, applyingId: null };
    // Accepted or put aside: the card leaves.
    case 'removed':
      return { ...organize, suggestions: without(organize.suggestions, event.id) };
    // A search or Clear closes the panel and drops its cards.
    case 'closed':
      return { ...organize, suggestions: [], suggestionsOpen: false };
    case 'actionsLoaded':
      return { ...organize, actions: event.actions };
    default:
      return organize;
  }
}

// The functions that send each event, for a dispatch of the reducer above.
export function organizeEvents(dispatch) {
  return {
    startGenerating: () => dispatch({ type: 'generationStarted' }),
    showSuggestions: (suggestions) => dispatch({ type: 'generated', suggestions }),
    failGenerating: () => dispatch({ type: 'generationFailed' }),
    endGenerating: () => dispatch({ type: 'generationEnded' }),
    startApplying: (id) => dispatch({ type: 'applying', id }),
    endApplying: () => dispatch({ type: 'applyingEnded' }),
    removeSuggestion: (id) => dispatch({ type: 'removed', id }),
    closeSuggestions: () => dispatch({ type: 'closed' }),
    setActions: (actions) => dispatch({ type: 'actionsLoaded', actions }),
  };
}

// The Organize view's state: the suggestions on show and the change log, with the busy
// fields of generating and applying. The events, with the change-log loader, keep their
// identity for the life of the page; the actions of organizeActions.js send them.
export function useOrganize() {
  const [organize, dispatch] = useReducer(organizeReducer, initialOrganize);
  const events = useMemo(() => {
    const send = organizeEvents(dispatch);
    return { ...send, loadActions: async () => send.setActions(await listOrganizationActions()) };
  }, []);
  return { organize, organizeEvents: events };
}
