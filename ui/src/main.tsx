// Entry point: connect to the back end, start loading, and render the page.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './frame/App';
import { connection } from './ipc/socket';
import { useAppStore } from './stores/app';
import './frame/frame.css';

// Connecting first takes the token out of the address bar before anything renders.
connection();
void useAppStore.getState().load();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
