// Times a re-sort of 500 results in the built page (run scripts/build first): Chromium loads
// dist/ with a stand-in bridge that answers a search with 500 generated files; each press on
// a column header is timed from the click to the laid-out table. Then typing in Keywords with
// the 500 results on show: each keystroke is timed from its keydown to the next frame.
// BENCH_RUNS sets the number of presses per column and of keystrokes (default 20).
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, serveDist } from '../tests/e2e/harness.mjs';

const dist = new URL('../dist', import.meta.url).pathname;
if (!existsSync(join(dist, 'index.html'))) {
  console.error('bench: dist/ is missing; run scripts/build');
  process.exit(1);
}
const runs = Number(process.env.BENCH_RUNS ?? 20);
const targetMs = 50;
// One frame at 60 Hz: a keystroke shows in the frame after it.
const frameMs = 17;
const count = 500;

const { server, origin } = await serveDist(dist);

// Runs in the page before its script: the desktop bridge, answering from generated data.
function standInBridge(n) {
  const kinds = ['pdf', 'dwg', 'xlsx', 'docx', 'txt', ''];
  const files = Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    path: `/home/ana/projects/site ${i % 37}/phase ${i % 5}/report ${(i * 7919) % n}.${kinds[i % 6]}`,
    name: `report ${(i * 7919) % n}.${kinds[i % 6]}`,
    extension: kinds[i % 6],
    size_bytes: (i * 104729) % 9000000,
    created_at: null,
    modified_at: 1700000000 + ((i * 15485863) % 30000000),
    indexed_at: 1700000000,
    source_root: '/home/ana/projects',
  }));
  const answers = {
    list_scan_roots: [{ id: 1, path: '/home/ana/projects', added_at: 1 }],
    dashboard_stats: { folder_count: 1, file_count: n, latest_indexed_at: 1700000000, total_size_bytes: 1 },
    list_file_extensions: ['pdf'],
    list_folder_children: [],
    list_organization_actions: [],
    scan_for_search: { scanned_files: n, skipped_files: 0, errors: [] },
    search_files: files,
  };
  window.__VELTRIN__ = { invoke: (cmd) => Promise.resolve(structuredClone(answers[cmd] ?? null)) };
}

const work = mkdtempSync(join(tmpdir(), 'veltrin-bench-page-'));
const context = await launchChromium(work);
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(standInBridge, count);
  await page.setViewportSize({ width: 1240, height: 820 });
  await page.goto(`${origin}/`);
  await page.getByRole('button', { name: 'Find best matches' }).click();
  await page.getByText(`${count} files shown`).waitFor();

  // React commits a click's update in a microtask queued by the click, so awaiting after it
  // finds the rows in their new order; reading offsetHeight then forces style and layout.
  // Each press must change the order of the rows, so a press that rendered nothing cannot
  // pass for a fast one. The baseline moves the same rows by hand: what any table of them costs.
  const { render, total, baseline } = await page.evaluate(
    async ([rounds, labels]) => {
      const header = (label) => [...document.querySelectorAll('.sort-button')].find((b) => b.textContent === label);
      const tbody = document.querySelector('tbody');
      const wrap = document.querySelector('.table-wrap');
      const out = { render: [], total: [], baseline: [] };
      for (let r = 0; r < rounds; r += 1) {
        for (const label of labels) {
          const before = tbody.textContent;
          const start = performance.now();
          header(label).click();
          for (let k = 0; k < 3; k += 1) await null;
          const committed = performance.now();
          void wrap.offsetHeight;
          out.render.push(committed - start);
          out.total.push(performance.now() - start);
          if (tbody.textContent === before) throw new Error(`a press on ${label} left the rows as they were`);
        }
        const start = performance.now();
        tbody.append(...[...tbody.children].reverse());
        void wrap.offsetHeight;
        out.baseline.push(performance.now() - start);
        tbody.append(...[...tbody.children].reverse());
      }
      return out;
    },
    [runs, ['Name', 'Size', 'Type', 'Location', 'Modified']],
  );
  const rows = await page.locator('tbody tr').count();
  if (rows !== count) throw new Error(`the table shows ${rows} rows, not ${count}`);

  // Typing: real key presses into Keywords. The frame callback is queued from the keydown,
  // so it runs once the keystroke's update has been committed; reading offsetHeight there
  // adds the layout of that frame.
  const keywords = page.getByPlaceholder('retaining wall, estimate, final');
  await keywords.focus();
  await page.evaluate(() => {
    window.keyToFrame = [];
    const wrap = document.querySelector('.table-wrap');
    window.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => {
          void wrap.offsetHeight;
          window.keyToFrame.push(performance.now() - start);
        });
      },
      true,
    );
  });
  const word = 'abcdefghijklmnopqrstuvwxyz'.repeat(Math.ceil(runs / 26)).slice(0, runs);
  for (let k = 0; k < runs; k += 1) {
    await page.keyboard.press(word[k]);
    await page.waitForFunction((n) => window.keyToFrame.length === n, k + 1);
  }
  if ((await keywords.inputValue()) !== word) throw new Error('the Keywords field does not hold what was typed');
  const typing = await page.evaluate(() => window.keyToFrame);
  const quantile = (times, q) => [...times].sort((a, b) => a - b)[Math.min(times.length - 1, Math.floor(q * times.length))];
  const line = (name, times) =>
    `  ${name.padEnd(22)} median ${quantile(times, 0.5).toFixed(1).padStart(6)} ms  p95 ${quantile(times, 0.95)
      .toFixed(1)
      .padStart(6)} ms`;
  console.log(`re-sort of ${count} results in the page, ${render.length} header presses`);
  console.log(`${line('render and commit', render)}  (target: median < ${targetMs} ms): ${quantile(render, 0.5) < targetMs ? 'ok' : 'OVER'}`);
  console.log(line('with layout', total));
  console.log(line('baseline: rows moved', baseline));
  console.log(`typing in Keywords with ${count} results on show, ${typing.length} keystrokes`);
  console.log(`${line('key to next frame', typing)}  (target: median < ${frameMs} ms): ${quantile(typing, 0.5) < frameMs ? 'ok' : 'OVER'}`);
} finally {
  await context.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
