// Entry point: connect to the back end, apply the locally known settings, start loading,
// and render the page under the crash screen.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markRenderingWhenIdle } from './core/graphics';
import { CrashScreen } from './dialogs/CrashScreen';
import { App } from './frame/App';
import { connect } from './ipc/invoke';
import { useAppStore } from './stores/app';
import { registerBundledFonts } from './theme/fonts';
import './frame/frame.css';

// The boot script has opened the socket already; this keeps the entry point whole on its own.
connect();
void useAppStore.getState().load();

// The browser's own context menu never appears; the page's menus replace it.
window.addEventListener('contextmenu', (event) => event.preventDefault());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CrashScreen>
      <App />
    </CrashScreen>
  </StrictMode>,
);

// Work the first screen does not need waits until the frame has painted: on a busy machine
// it held the page's thread while the socket's worker and the first answers waited for it.
// The bundled fonts join then; text swaps to them as their faces arrive. The start above is
// still loading here, as it ends only once the back end has answered.
function afterStart(work: () => void): void {
  const stop = useAppStore.subscribe(({ phase }) => {
    if (phase === 'loading') return;
    stop();
    requestAnimationFrame(() => setTimeout(work, 0));
  });
}
afterStart(() => {
  markRenderingWhenIdle();
  void registerBundledFonts();
});
