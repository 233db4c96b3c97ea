import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output is embedded into the program; the dev server port matches the app config.
// Pictures and other imported files are inlined as data, so the build is exactly the page,
// its one script and its one stylesheet.
// The tests read dates and counts in one fixed zone and locale. Node takes the locale when a
// process starts, so it is set here, before Vitest starts its workers.
if (process.env.VITEST) {
  process.env.TZ = 'UTC';
  process.env.LC_ALL = 'en_US.UTF-8';
}

export default defineConfig({
  plugins: [react()],
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: { outDir: '../dist', emptyOutDir: true, assetsInlineLimit: () => true },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{js,jsx}'],
    // ctest runs these beside the native and browser tests; a page test that renders a few
    // hundred times takes more than the default 5 s on a busy machine.
    testTimeout: 20000,
  },
});
