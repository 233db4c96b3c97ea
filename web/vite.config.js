import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output is embedded into the program; the dev server port matches the app config.
// Pictures and other imported files are inlined as data, so the build is exactly the page,
// its one script and its one stylesheet.
export default defineConfig({
  plugins: [react()],
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: { outDir: '../dist', emptyOutDir: true, assetsInlineLimit: () => true },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{js,jsx}'],
    // Dates in the tests are read in one fixed zone and locale.
    env: { TZ: 'UTC', LANG: 'en_US.UTF-8' },
  },
});
