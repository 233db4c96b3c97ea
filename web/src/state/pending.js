import { useCallback, useRef, useState } from 'react';

// Runs one action per key at a time: a press that comes while the same key's action still
// runs is dropped, so a quick double press sends its command once. `pending` holds the keys
// whose action runs, for their buttons to show as unavailable.
export function usePending() {
  const running = useRef(new Set());
  const [pending, setPending] = useState(() => new Set());
  const run = useCallback(async (key, action) => {
    if (running.current.has(key)) return;
    running.current.add(key);
    setPending(new Set(running.current));
    try {
      await action();
    } finally {
      running.current.delete(key);
      setPending(new Set(running.current));
    }
  }, []);
  return { pending, run };
}
