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

// Connecting first takes the token out of the address bar before anything renders.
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
markRenderingWhenIdle();

// The bundled fonts join after the first frame; text swaps to them as their faces arrive.
requestAnimationFrame(() => setTimeout(() => void registerBundledFonts(), 0));
