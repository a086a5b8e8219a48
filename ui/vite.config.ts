// Build and test settings for the page. The back end serves the built files at "/",
// so relative asset paths work both embedded and from VORPEX_UI_DIR.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { bootFirst } from './tools/bootFirst';

// The socket is opened by a small script of its own that runs before the main one.
const BOOT = 'src/ipc/boot.ts';

export default defineConfig({
  base: './',
  plugins: [react(), bootFirst('boot', BOOT)],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rollupOptions: { input: { index: 'index.html', boot: BOOT } },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
  },
});
