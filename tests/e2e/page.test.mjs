// The page's flows in Chromium against veltrin-bridge on a real folder tree, with a stand-in
// AI service on the loopback address and a stand-in gdbus that records how it was called.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gdbusCalls, launchChromium, serveDist, standInGdbus, startBridge, stopBridge } from './harness.mjs';
import { assertInside, assertNoticeClosable, sidewaysOverflow } from './layout.mjs';

const artifacts = process.env.VELTRIN_ARTIFACTS ?? join(tmpdir(), 'veltrin-e2e-artifacts');
const dist = process.env.VELTRIN_DIST ?? new URL('../../dist', import.meta.url).pathname;
mkdirSync(artifacts, { recursive: true });

const work = mkdtempSync(join(tmpdir(), 'veltrin-page-'));
const tree = join(work, 'projects');
const gdbusLog = join(work, 'gdbus.log');

// Unbroken names as real projects make them.
const longFolder = 'Riverside_Bridge_Structural_Calculations_Final_Revised_v3_Archive_Copy_For_Checking';
const longName = 'Riverside_Bridge_Structural_Calculations_Final_Revised_v3_with_all_appendices_checked.xlsx';

// name: [size in bytes, days before now]
const files = {
  'alpha/report2.pdf': [600, 3],
  'alpha/report10.pdf': [20, 1],
  'alpha/sub/plan.dwg': [70, 2],
  'beta/notes.txt': [10, 4],
  'a\\b/report-x.pdf': [5000, 2],
  [`${longFolder}/${longName}`]: [80, 5],
};
for (const [name, [size, days]] of Object.entries(files)) {
  const path = join(tree, name);
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, 'x'.repeat(size));
  const when = Date.now() / 1000 - days * 86400;
  utimesSync(path, when, when);
}

const bin = join(work, 'bin');
standInGdbus(bin, gdbusLog);

// The AI stand-in: answers, fails or says it is not configured, as the test sets.
const ai = { mode: 'answer', answer: {}, requests: [] };
const aiServer = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    ai.requests.push({ path: req.url, body: body ? JSON.parse(body) : null });
    if (ai.mode === 'answer') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(ai.answer));
    } else if (ai.mode === 'fail') {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end('upstream broke');
    } else {
      res.writeHead(503, { 'Content-Type': 'text/plain' });
      res.end('Veltrin AI is not configured for this account');
    }
  });
});

const listen = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));

let bridge;
let plain;
let context;
let page;

before(async () => {
  const aiBase = await listen(aiServer);
  bridge = await startBridge({
    dataDir: join(work, 'data'),
    pickFolder: tree,
    env: { PATH: `${bin}:${process.env.PATH}`, VELTRIN_API_BASE_URL: `${aiBase}/prod/`, VELTRIN_APP_TOKEN: '' },
  });
  context = await launchChromium(work);
  page = context.pages()[0] ?? (await context.newPage());
  await page.setViewportSize({ width: 1240, height: 820 });
  await page.goto(`${bridge.origin}/`);
  page.setDefaultTimeout(15000);
});

after(async () => {
  await context?.close();
  stopBridge(bridge);
  aiServer.close();
  plain?.server.close();
  rmSync(work, { recursive: true, force: true });
});

const notice = () => page.locator('.notice');
const noticeIs = async (type, text) => {
  await page.locator(`.notice.${type}`, { hasText: text }).waitFor();
  assert.equal(await notice().locator('span').textContent(), text);
};
const metrics = () => page.locator('.metric strong').allTextContents();
// The index views refresh after an action's notice: wait for the first metrics to read so.
const metricsBecome = (expected) =>
  page.waitForFunction(
    (want) => want.every((text, i) => document.querySelectorAll('.metric strong')[i]?.textContent === text),
    expected,
  );
const rowNames = () => page.locator('tbody .file-name').allTextContents();
const columnCount = (selector) =>
  page.locator(selector).first().evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
const button = (name) => page.getByRole('button', { name, exact: true });

async function dismiss() {
  if (await notice().count()) await button('Dismiss message').click();
}

async function search() {
  await dismiss();
  await button('Find best matches').click();
  await notice().waitFor();
  await button('Find best matches').waitFor();
}

test('the page starts with empty metrics and no notice', async () => {
  await page.goto(`${bridge.origin}/`);
  await page.getByRole('heading', { name: 'What file are you trying to find?' }).waitFor();
  await page.getByText('Veltrin is getting ready').waitFor({ state: 'detached' });
  assert.deepEqual(await metrics(), ['0', '0', '0 B', 'Unknown']);
  assert.equal(await notice().count(), 0);
  await page.getByText('Add at least one folder before checking for files.').waitFor();
});

test('a folder is added through the picker', async () => {
  await button('Add folder').click();
  await noticeIs('success', 'Folder added. It will be checked when you search.');
  const chip = page.locator('.folder-chip');
  assert.equal(await chip.locator('strong').textContent(), 'projects');
  assert.equal(await chip.locator('small').textContent(), tree);
  assert.equal(await chip.locator('em').textContent(), 'Pending scan');
  assert.equal(await chip.getByRole('button').getAttribute('aria-label'), `Remove ${tree}`);
  await metricsBecome(['1', '0', '0 B']);
});

test('a keyword search scans, reports and shows the results', async () => {
  await page.getByPlaceholder('retaining wall, estimate, final').fill('report');
  ai.mode = 'fail';
  await search();
  await noticeIs('info', 'Found 3 likely matches. AI assistance is temporarily unavailable, so Veltrin used local search rules.');
  // An information notice wears the warning colours.
  const colours = await notice().evaluate((el) => {
    const style = getComputedStyle(el);
    return [style.color, style.borderTopColor, style.backgroundColor];
  });
  assert.deepEqual(colours, ['rgb(152, 105, 12)', 'rgb(238, 211, 138)', 'rgb(255, 246, 219)']);
  assert.deepEqual(await metrics(), ['1', '3', '5.5 KB', await page.locator('.metric strong').last().textContent()]);
  assert.notEqual((await metrics())[3], 'Unknown');
  assert.equal(await page.getByText('3 files shown').count(), 1);
  assert.equal(await page.locator('.folder-chip em').count(), 0);
  // Newest first at the start.
  assert.deepEqual(await rowNames(), ['report10.pdf', 'report-x.pdf', 'report2.pdf']);
  const locations = await page.locator('tbody td:nth-child(5)').allTextContents();
  assert.deepEqual(locations, [join(tree, 'alpha'), join(tree, 'a\\b'), join(tree, 'alpha')]);
});

test('the table sorts by its headers', async () => {
  await button('Size').click();
  assert.deepEqual(await rowNames(), ['report-x.pdf', 'report2.pdf', 'report10.pdf']);
  await button('Size').click();
  assert.deepEqual(await rowNames(), ['report10.pdf', 'report2.pdf', 'report-x.pdf']);
  await button('Name').click();
  assert.deepEqual(await rowNames(), ['report-x.pdf', 'report2.pdf', 'report10.pdf']);
  assert.equal(await page.locator('th[aria-sort="ascending"]').textContent(), 'Name');
});

test('the folder filter narrows the results and walks back through the breadcrumbs', async () => {
  const tiles = page.locator('.folder-tree-item');
  const tileTexts = await tiles.allTextContents();
  assert.ok(tileTexts.includes('alpha2') && tileTexts.includes('betaNot indexed'), tileTexts.join());
  assert.ok(tileTexts.some((text) => text.startsWith('a\\b')), tileTexts.join());

  await tiles.filter({ hasText: 'alpha' }).click();
  await page.getByText('2 files shown').waitFor();
  assert.deepEqual(new Set(await rowNames()), new Set(['report2.pdf', 'report10.pdf']));
  await page.getByText('sub', { exact: true }).waitFor();
  const crumbs = page.getByLabel('Selected folder path');
  const steps = await crumbs.getByRole('button').allTextContents();
  assert.deepEqual(steps, ['All', ...join(tree, 'alpha').split('/').filter(Boolean)]);

  await crumbs.getByRole('button', { name: 'projects', exact: true }).click();
  await page.getByText('3 files shown').waitFor();
  await tiles.filter({ has: page.getByTitle(join(tree, 'a\\b'), { exact: true }) }).click();
  await page.getByText('1 file shown').waitFor();
  assert.deepEqual(await rowNames(), ['report-x.pdf']);
  assert.equal(await crumbs.locator('strong').textContent(), 'a\\b');
  await page.getByText('No deeper folders found here.').waitFor();

  await button('All folders').click();
  await page.getByText('3 files shown').waitFor();
  assert.equal(await crumbs.count(), 0);
});

test('revealing a file hands its address to the desktop file manager', async () => {
  await dismiss();
  await page.locator('tr', { hasText: 'report-x.pdf' }).getByRole('button', { name: 'Reveal in folder' }).click();
  const encodedTree = tree.split('/').map(encodeURIComponent).join('/');
  const uri = `file://${encodedTree}/a%5Cb/report-x.pdf`;
  const args = await gdbusCalls(page, gdbusLog);
  assert.ok(args.includes(`['${uri}']`), args);
  assert.ok(args.includes('org.freedesktop.FileManager1.ShowItems'), args);
  assert.equal(await notice().count(), 0);
});

test('a description is interpreted by the AI service', async () => {
  ai.mode = 'answer';
  ai.answer = { keywords: 'plan', extensions: ['dwg'], rough_time: null };
  ai.requests.length = 0;
  await page.getByPlaceholder('retaining wall, estimate, final').fill('');
  await page.getByPlaceholder('Drainage spreadsheet from yesterday').fill('  the CAD plan  ');
  await search();
  await noticeIs('success', 'Found 1 likely match. AI interpreted the search details.');
  assert.deepEqual(ai.requests, [{ path: '/prod/ai/search/interpret', body: { description: 'Description: the CAD plan' } }]);
  assert.deepEqual(await rowNames(), ['plan.dwg']);
});

test('a failing AI service and one that is not configured leave the search to local rules', async () => {
  await page.getByPlaceholder('retaining wall, estimate, final').fill('report');
  await page.getByPlaceholder('Drainage spreadsheet from yesterday').fill('');
  ai.mode = 'fail';
  await search();
  await noticeIs('info', 'Found 3 likely matches. AI assistance is temporarily unavailable, so Veltrin used local search rules.');
  ai.mode = 'not-configured';
  await search();
  await noticeIs('info', 'Found 3 likely matches. AI assistance is not set up, so Veltrin used local search rules.');
});

async function shot(name) {
  await page.screenshot({ path: join(artifacts, name), fullPage: true });
}

test('the layout at 1240 and at 1000 pixels', async () => {
  await page.locator('.advanced-filters summary').click();
  await page.locator('.advanced-grid').waitFor();
  // Metric tiles, text fields, advanced filters and folder tiles.
  const columnsAt = async (width) => {
    await page.setViewportSize({ width, height: 820 });
    const selectors = ['.metrics-grid', '.search-grid:not(.advanced-grid)', '.advanced-grid', '.folder-tree'];
    const counts = [];
    for (const selector of selectors) counts.push(await columnCount(selector));
    await shot(`find-${width}.png`);
    return counts;
  };
  assert.deepEqual(await columnsAt(1240), [4, 2, 2, 3]);
  assert.deepEqual(await columnsAt(1121), [4, 2, 2, 3]);
  assert.deepEqual(await columnsAt(1120), [2, 1, 1, 1]);
  assert.deepEqual(await columnsAt(1000), [2, 1, 1, 1]);
  // A long table scrolls inside its box, which stops 390 pixels short of the window height.
  const box = await page.locator('.table-wrap').evaluate((el) => [getComputedStyle(el).maxHeight, getComputedStyle(el).overflow]);
  assert.deepEqual(box, ['430px', 'auto']);
  assert.equal(await page.locator('thead th').first().evaluate((el) => getComputedStyle(el).position), 'sticky');
  // Nothing makes the page scroll sideways.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 1000);

  await button('Organize').click();
  for (const width of [1240, 980]) {
    await page.setViewportSize({ width, height: 820 });
    assert.equal(await columnCount('.organize-grid'), 2);
    const side = await page.locator('.organize-side').evaluate((el) => el.getBoundingClientRect().width);
    assert.ok(side >= 280 && side <= 360, `side column ${side}px at ${width}`);
  }
  await button('Find files').click();
  await page.setViewportSize({ width: 1240, height: 820 });
});

test('long unbroken names and messages wrap or are cut, at 1240 and at 1000 pixels', async () => {
  await page.getByPlaceholder('retaining wall, estimate, final').fill('riverside');
  await page.getByPlaceholder('Drainage spreadsheet from yesterday').fill('');
  ai.mode = 'fail';
  await search();
  await page.getByText('1 file shown').waitFor();
  // A native error naming a long path without blanks.
  const longError = `Could not show /home/ana/${`${longFolder}/`.repeat(2)}${longName}: No such file or directory`;
  await page.route('**/invoke', (route) =>
    route.request().postData()?.includes('"cmd":"reveal_file"')
      ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: longError }) })
      : route.continue(),
  );
  await dismiss();
  const eye = page.locator('tbody tr').first().getByRole('button', { name: 'Reveal in folder' });
  await eye.click();
  await noticeIs('error', longError);
  for (const width of [1240, 1000]) {
    await page.setViewportSize({ width, height: 820 });
    assert.deepEqual(
      await sidewaysOverflow(page, ['.workspace', '.panel', '.notice', '.folder-chip', '.folder-tree-item']),
      [],
      `at ${width}`,
    );
    // The message wraps beside its close button.
    await assertNoticeClosable(page);
    const message = await notice().locator('span').boundingBox();
    assert.ok(message.height > 40, `the message is ${message.height}px high at ${width}`);
    // The reveal button keeps its size within its cell.
    const box = await eye.boundingBox();
    assert.deepEqual([box.width, box.height], [34, 34], `at ${width}`);
    assertInside(box, await page.locator('tbody tr').first().locator('td').last().boundingBox(), `the eye at ${width}`);
    await shot(`find-long-${width}.png`);
  }
  await page.unroute('**/invoke');
  await page.setViewportSize({ width: 1240, height: 820 });
});

test('the busy avatar moves unless reduced motion is asked for', async () => {
  // Hold the scan so that the search stays busy while the styles are read.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/invoke', async (route) => {
    if (route.request().postData()?.includes('"cmd":"scan_for_search"')) await held;
    await route.continue();
  });
  const animations = () =>
    page.locator('.inline-thinking .thinking-avatar').evaluate((svg) => [
      getComputedStyle(svg).animationName,
      getComputedStyle(svg.querySelector('.avatar-eye')).animationName,
    ]);
  await button('Find best matches').click();
  await page.locator('.inline-thinking').waitFor();
  assert.equal(await button('Checking folders').isEnabled(), true);
  assert.deepEqual(await animations(), ['avatar-bob', 'avatar-blink']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await animations(), ['none', 'none']);
  await shot('searching-1240.png');
  release();
  await page.locator('.inline-thinking').waitFor({ state: 'detached' });
  await page.unroute('**/invoke');
  await page.emulateMedia({ reducedMotion: 'no-preference' });
});

test('only the logo follows a dark colour scheme', async () => {
  const look = async (colorScheme) => {
    const other = await context.newPage();
    await other.emulateMedia({ colorScheme });
    await other.goto(`${bridge.origin}/`);
    await other.locator('.brand-logo-mark').waitFor();
    const seen = await other.evaluate(() => [
      decodeURIComponent(document.querySelector('.brand-logo-mark').currentSrc),
      getComputedStyle(document.querySelector('.app-shell')).backgroundColor,
      getComputedStyle(document.querySelector('.panel')).backgroundColor,
    ]);
    await other.close();
    return seen;
  };
  const [lightLogo, ...lightPage] = await look('light');
  const [darkLogo, ...darkPage] = await look('dark');
  // The light face has the outlined pale disc, the dark one the green disc.
  assert.match(lightLogo, /^data:image\/svg\+xml,<svg .*<circle [^>]*fill="#F7F4EC" stroke="#1C201F"/);
  assert.match(darkLogo, /^data:image\/svg\+xml,<svg .*<circle [^>]*fill="#2E6B5E"/);
  assert.deepEqual(darkPage, lightPage);
});

test('removing the folder hides the results', async () => {
  await dismiss();
  await button(`Remove ${tree}`).click();
  await noticeIs('info', 'Folder removed from the index.');
  assert.equal(await page.getByText('Best matches', { exact: true }).count(), 0);
  await page.getByText('Add at least one folder before checking for files.').waitFor();
  await metricsBecome(['0']);
});

test('in a plain browser the page starts quietly and its actions need the desktop app', async () => {
  plain = await serveDist(dist);
  await page.goto(`${plain.origin}/`);
  await page.getByRole('heading', { name: 'What file are you trying to find?' }).waitFor();
  assert.equal(await page.evaluate(() => '__VELTRIN__' in window), false);
  assert.deepEqual(await metrics(), ['0', '0', '0 B', 'Unknown']);
  assert.equal(await notice().count(), 0);
  await button('Add folder').click();
  await noticeIs('info', 'Folder selection works in the Veltrin desktop app window.');
  await button('Find best matches').click();
  await noticeIs('info', 'No folders selected yet. Add a folder under Look in these folders.');
  await shot('plain-browser-1240.png');
});

test('the build is one small script module and one stylesheet', () => {
  const assets = readdirSync(join(dist, 'assets'));
  const scripts = assets.filter((name) => name.endsWith('.js'));
  assert.equal(scripts.length, 1);
  assert.equal(assets.filter((name) => name.endsWith('.css')).length, 1);
  const size = statSync(join(dist, 'assets', scripts[0])).size;
  assert.ok(size < 250 * 1024, `the script is ${size} bytes`);

  // The frame: the script before the stylesheet, both crossorigin, an empty root, no icon.
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
  assert.match(html, /<meta charset="UTF-8" \/>/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.match(html, /<title>Veltrin<\/title>/);
  assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>\s*<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  assert.doesNotMatch(html, /rel="icon"/);
  assert.equal(html.match(/<meta /g).length, 2);
});
