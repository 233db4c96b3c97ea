import { useCallback, useLayoutEffect, useRef } from 'react';

// A function that keeps its identity for the life of the component and always runs the
// latest `fn`, so memoised children that receive it do not render again when App does.
export function useStableCallback(fn) {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args) => latest.current(...args), []);
}
