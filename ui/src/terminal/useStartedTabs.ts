// Which tabs have been shown at least once: a tab's terminal starts the first time it
// becomes active and then lives on while hidden.

import { useRef } from 'react';

export function useStartedTabs(activeId: string | null): ReadonlySet<string> {
  const started = useRef(new Set<string>());
  // Adding the same id again changes nothing, so doing it while rendering is safe.
  if (activeId !== null) started.current.add(activeId);
  return started.current;
}
