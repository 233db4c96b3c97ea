import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../api.js';

export const noticeMs = 15000;

// The one notice on show, and the stable functions that set and clear it.
export function useNotice() {
  const [notice, setNotice] = useState(null);

  // Each new notice, even with the same text, stays its own 15 s.
  useEffect(() => {
    if (!notice) return undefined;
    const timer = setTimeout(() => setNotice(null), noticeMs);
    return () => clearTimeout(timer);
  }, [notice]);

  const showNotice = useCallback((type, message) => setNotice({ type, message }), []);
  const showError = useCallback((error) => setNotice({ type: 'error', message: errorText(error) }), []);
  const dismissNotice = useCallback(() => setNotice(null), []);
  return { notice, showNotice, showError, dismissNotice };
}
