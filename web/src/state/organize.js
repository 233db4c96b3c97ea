import { useCallback, useMemo, useState } from 'react';
import { listOrganizationActions } from '../api.js';

// The Organize view's state: the suggestions on show and the change log, with the busy
// fields of generating and applying. The setters are what organizeActions.js works with.
export function useOrganize() {
  const [suggestions, setSuggestions] = useState([]);
  const [actions, setActions] = useState([]);
  const [isLoadingSuggestions, setIsLoadingSuggestions] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [applyingId, setApplyingId] = useState(null);

  const loadActions = useCallback(async () => setActions(await listOrganizationActions()), []);
  // A search or Clear closes the panel and drops its cards.
  const closeSuggestions = useCallback(() => {
    setSuggestions([]);
    setSuggestionsOpen(false);
  }, []);

  return useMemo(
    () => ({
      suggestions,
      setSuggestions,
      actions,
      setActions,
      isLoadingSuggestions,
      setIsLoadingSuggestions,
      suggestionsOpen,
      setSuggestionsOpen,
      applyingId,
      setApplyingId,
      loadActions,
      closeSuggestions,
    }),
    [suggestions, actions, isLoadingSuggestions, suggestionsOpen, applyingId, loadActions, closeSuggestions],
  );
}
