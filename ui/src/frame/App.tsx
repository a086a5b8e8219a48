// The page's root: the start screen while loading or after a failed start, then the frame.

import { useAppStore } from '../stores/app';
import { Frame } from './Frame';
import { StartScreen } from './StartScreen';

export function App() {
  const phase = useAppStore((s) => s.phase);
  const error = useAppStore((s) => s.error);
  if (phase === 'ready') return <Frame />;
  return <StartScreen error={phase === 'failed' ? error : null} />;
}
