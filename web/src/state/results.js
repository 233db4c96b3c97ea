import { useMemo, useReducer } from 'react';

// `foundCount` counts the searches that showed their results, so the page can bring each
// new result list into view.
const initialResults = {
  files: [],
  lastRequest: null,
  scanSummary: null,
  showResults: false,
  isSearching: false,
  foundCount: 0,
};

function resultsReducer(results, event) {
  switch (event.type) {
    case 'searchStarted':
      return { ...results, isSearching: true, scanSummary: null };
    case 'searchEnded':
      return { ...results, isSearching: false };
    case 'requested':
      return { ...results, lastRequest: event.request };
    case 'scanned':
      return { ...results, scanSummary: event.summary };
    case 'found':
      return { ...results, files: event.files, showResults: true, foundCount: results.foundCount + 1 };
    case 'files':
      return { ...results, files: event.files };
    case 'hidden':
      return { ...results, files: [], showResults: false };
    case 'cleared':
      return { ...results, files: [], lastRequest: null, scanSummary: null, showResults: false };
    default:
      return results;
  }
}

// The last search: its request, its scan's summary, the files on show and whether a search
// runs. The functions keep their identity for the life of the page.
export function useResults() {
  const [results, dispatch] = useReducer(resultsReducer, initialResults);
  const resultActions = useMemo(
    () => ({
      startSearch: () => dispatch({ type: 'searchStarted' }),
      endSearch: () => dispatch({ type: 'searchEnded' }),
      setLastRequest: (request) => dispatch({ type: 'requested', request }),
      setScanSummary: (summary) => dispatch({ type: 'scanned', summary }),
      showFound: (files) => dispatch({ type: 'found', files }),
      setFiles: (files) => dispatch({ type: 'files', files }),
      hideResults: () => dispatch({ type: 'hidden' }),
      clearResults: () => dispatch({ type: 'cleared' }),
    }),
    [],
  );
  return { results, resultActions };
}
