// What the user reaches for stays within reach, at 1240, 1000 and 800 pixels: the file-type
// menu shows whole and closes, Enter searches, new results come into view, the table shows its
// texts, a notice stays in the window without moving the page, and a second press of a running
// command sends nothing. Chromium against veltrin-bridge, with a stand-in AI service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, standInGdbus, startBridge, stopBridge } from './harness.mjs';
import { assertInWindow, assertInside, assertPressable, assertWholeText, sidewaysOverflow } from './layout.mjs';

const widths = [1240, 1000, 800];
const work = mkdtempSync(join(tmpdir(), 'veltrin-reach-'));
const tree = join(work, 'projects');
const first = join(tree, 'folder-01');
const bin = join(work, 'bin');

// Twenty-five folders push the results below the fold; the files sit in the first.
for (let i = 1; i <= 25; i += 1) mkdirSync(join(tree, `folder-${String(i).padStart(2, '0')}`), { recursive: true });
for (const name of ['budget.xlsx', 'archive.zip', 'survey.pdf', 'notes.txt', 'scan001.pdf']) {
  writeFileSync(join(first, name), 'x'.repeat(4000));
}
standInGdbus(bin, join(work, 'gdbus.log'));

const proposal = (action, title, name, ideas = {}) => ({
  kind: 'Tidy',
  action,
  title,
  reason: 'Clearer names help.',
  suggested_name: ideas.name ?? null,
  suggested_folder: ideas.folder ?? null,
  warning: null,
  name,
});
const proposals = [
  proposal('rename', 'Name the scan', 'scan001.pdf'),
  proposal('stash', 'Stash the archive', 'archive.zip'),
  proposal('move', 'Gather the notes', 'notes.txt'),
];

// Reads no search details; proposes the cards above over the files it is shown.
const ai = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (req.url.endsWith('/ai/search/interpret')) {
      res.end(JSON.stringify({ keywords: null, extensions: [], rough_time: null }));
      return;
    }
    const { files } = JSON.parse(body);
    const indexOf = (name) => files.find((f) => f.name === name)?.index;
    res.end(JSON.stringify({ suggestions: proposals.map(({ name, ...rest }) => ({ ...rest, file_indices: [indexOf(name)] })) }));
  });
});

let bridge;
let browser;
let page;

before(async () => {
  await new Promise((resolve) => ai.listen(0, '127.0.0.1', resolve));
  bridge = await startBridge({
    dataDir: join(work, 'data'),
    pickFolder: tree,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      VELTRIN_API_BASE_URL: `http://127.0.0.1:${ai.address().port}/prod/`,
      VELTRIN_APP_TOKEN: '',
    },
  });
  browser = await launchChromium(work);
  page = browser.pages()[0] ?? (await browser.newPage());
  page.setDefaultTimeout(15000);
  await page.setViewportSize({ width: 1240, height: 820 });
  await page.goto(`${bridge.origin}/`);
  await page.getByRole('button', { name: 'Add folder' }).click();
  await page.locator('.notice.success').waitFor();
  await page.getByRole('button', { name: 'Dismiss message' }).click();
  await page.locator('.advanced-filters summary').click();
});

after(async () => {
  await browser?.close();
  stopBridge(bridge);
  ai.close();
  rmSync(work, { recursive: true, force: true });
});

const button = (name) => page.getByRole('button', { name, exact: true });
const notice = () => page.locator('.notice');
const trigger = () => page.locator('.file-type-trigger');
const menu = () => page.getByRole('menu');
const keywords = () => page.getByLabel('Keywords');
const resultsPanel = () => page.locator('section.panel', { has: page.getByRole('heading', { name: 'Best matches' }) });
const focusIsOnTrigger = () => page.evaluate(() => document.activeElement === document.querySelector('.file-type-trigger'));

async function atWidth(width) {
  await page.setViewportSize({ width, height: 820 });
  await page.evaluate(() => window.scrollTo(0, 0));
}

async function dismiss() {
  if (await notice().count()) await button('Dismiss message').click();
  await notice().waitFor({ state: 'detached' });
}

test('the file-type menu shows whole and closes on Escape and on a press outside', async () => {
  for (const width of widths) {
    await atWidth(width);
    await trigger().click();
    // The last type, at the menu's end below the panel, can be scrolled to and pressed, and
    // the workspace does not become a scroll box of its own.
    const last = menu().locator('.file-type-option').last();
    assert.equal(await last.textContent(), '.xlsx');
    await last.scrollIntoViewIfNeeded();
    await assertInWindow(page, last, `the last type at ${width}`);
    await assertPressable(page, last, `the last type at ${width}`);
    assert.equal(await page.locator('.workspace').evaluate((el) => el.scrollTop), 0, `at ${width}`);
    assert.deepEqual(await sidewaysOverflow(page, ['.workspace', '.panel']), [], `at ${width}`);

    await menu().getByLabel('.pdf').check();
    await page.keyboard.press('Escape');
    await menu().waitFor({ state: 'detached' });
    assert.equal(await focusIsOnTrigger(), true, `Escape at ${width}`);

    await trigger().click();
    await page.getByRole('heading', { name: 'Find a file' }).click();
    await menu().waitFor({ state: 'detached' });
    assert.equal(await focusIsOnTrigger(), true, `a press outside at ${width}`);
    await assertPressable(page, button('Find best matches'), `the search button at ${width}`);
    assert.equal(await trigger().textContent(), '.pdf');
    await trigger().click();
    await menu().getByLabel('Any file type').check();
    await trigger().click();
  }
});

test('Tab past the last type closes the menu and leaves the focus on the next control', async () => {
  await atWidth(1240);
  await trigger().click();
  await menu().locator('input').last().focus();
  await page.keyboard.press('Tab');
  await menu().waitFor({ state: 'detached' });
  const time = page.getByLabel('Last saved / modified');
  const focusIsOnTime = () => time.evaluate((el) => el === document.activeElement);
  assert.equal(await focusIsOnTime(), true);
  await assertPressable(page, page.getByLabel('From date'), 'From date');
  // No menu is left for Escape to close, so the focus stays.
  await page.keyboard.press('Escape');
  assert.equal(await focusIsOnTime(), true);
  assert.equal(await trigger().getAttribute('aria-expanded'), 'false');
});

// Lets React render whatever the last input set off.
const rendered = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));

test('a press on the menu where nothing takes the focus leaves it open', async () => {
  await atWidth(1240);
  await trigger().click();
  await menu().getByLabel('.pdf').focus();
  // The menu's own padding above its first choice: the browser takes the focus from the type
  // and gives it to nothing.
  await menu().evaluate((el) => (el.scrollTop = 0));
  const box = await menu().boundingBox();
  const at = [box.x + box.width / 2, box.y + 3];
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.getAttribute('role'), at), 'menu');
  await page.mouse.click(...at);
  await rendered();
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true, 'the focus went to nothing');
  assert.equal(await menu().count(), 1, 'the menu closed');
  assert.equal(await trigger().getAttribute('aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  await menu().waitFor({ state: 'detached' });
});

// Counts the page's scroll events from now on.
const countScrolls = () =>
  page.evaluate(() => {
    window.scrolls = 0;
    window.addEventListener('scroll', () => (window.scrolls += 1));
  });

// The results panel has come up to the top of the window, just below the notice that floats
// over the page, or as far as the end of the page lets it.
const resultsInView = () =>
  page.waitForFunction(() => {
    const panel = [...document.querySelectorAll('.main-column > .panel')][1]?.getBoundingClientRect();
    const over = document.querySelector('.notice')?.getBoundingClientRect();
    const root = document.documentElement;
    const atEnd = root.scrollTop + root.clientHeight >= root.scrollHeight - 1;
    return panel && over && panel.top >= over.bottom && (panel.top <= over.bottom + 24 || atEnd);
  });

test('Enter in Keywords runs the search, and the results come into view', async () => {
  for (const width of widths) {
    await atWidth(width);
    await dismiss();
    await keywords().fill('budget');
    await keywords().press('Enter');
    await page.locator('.notice', { hasText: 'Found 1 likely match.' }).waitFor();
    await resultsPanel().getByText('1 file shown').waitFor();
    await resultsInView();
  }
});

test('under reduced motion the results jump into view; otherwise they glide', async () => {
  await atWidth(1240);
  for (const [reducedMotion, glides] of [
    ['reduce', false],
    ['no-preference', true],
  ]) {
    await page.emulateMedia({ reducedMotion });
    await page.evaluate(() => window.scrollTo(0, 0));
    await dismiss();
    await countScrolls();
    await button('Find best matches').click();
    await resultsInView();
    const scrolls = await page.evaluate(() => window.scrolls);
    assert.equal(scrolls > 1, glides, `${scrolls} scroll events with ${reducedMotion}`);
  }
});

test('the columns show their whole texts at 1240 and 1000; at 800 only the table scrolls', async () => {
  await keywords().fill('');
  await dismiss();
  await button('Find best matches').click();
  await resultsPanel().getByText('5 files shown').waitFor();
  for (const width of widths) {
    await atWidth(width);
    const table = page.locator('.table-wrap');
    const scrolls = await table.evaluate((el) => el.scrollWidth > el.clientWidth);
    assert.equal(scrolls, width === 800, `the table scrolls sideways at ${width}`);
    assert.deepEqual(
      await sidewaysOverflow(page, ['.workspace', '.main-column', '.panel', '.panel-heading', '.topbar', '.metrics-grid']),
      [],
      `at ${width}`,
    );
    const clear = button('Clear');
    await assertWholeText(clear, `Clear at ${width}`);
    assertInside(await clear.boundingBox(), await page.locator('#search').boundingBox(), `Clear in its panel at ${width}`);
    await assertInWindow(page, clear, `Clear at ${width}`);
    if (width === 800) continue;
    for (const label of await page.locator('.sort-button span').all()) await assertWholeText(label, `a header at ${width}`);
    for (const column of [2, 3, 4]) {
      for (const cell of await page.locator(`tbody td:nth-child(${column})`).all()) {
        await assertWholeText(cell, `column ${column} at ${width}`);
      }
    }
  }
});

test('a notice stays in the window wherever the page is scrolled, and moves nothing', async () => {
  await page.route('**/invoke', (route) =>
    route.request().postData()?.includes('"cmd":"reveal_file"')
      ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'No such file or directory' }) })
      : route.continue(),
  );
  for (const width of widths) {
    await atWidth(width);
    await dismiss();
    // At the bottom of the page, under the pointer.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const eye = page.locator('tbody tr').last().getByRole('button', { name: 'Reveal in folder' });
    await eye.scrollIntoViewIfNeeded();
    const before = await eye.boundingBox();
    await eye.click();
    await page.locator('.notice.error').waitFor();
    await assertInWindow(page, notice(), `the notice at the bottom at ${width}`);
    assert.deepEqual(await eye.boundingBox(), before, `the eye moved when the notice came, at ${width}`);
    await button('Dismiss message').click();
    await notice().waitFor({ state: 'detached' });
    assert.deepEqual(await eye.boundingBox(), before, `the eye moved when the notice went, at ${width}`);

    // At the top, the notice floats over the page below the header.
    await page.evaluate(() => window.scrollTo(0, 0));
    const add = button('Add folder');
    const boxes = () => Promise.all([add.boundingBox(), page.locator('.metrics-grid').boundingBox()]);
    const top = await boxes();
    await add.click();
    await page.locator('.notice.success').waitFor();
    await assertInWindow(page, notice(), `the notice at the top at ${width}`);
    assert.ok((await notice().boundingBox()).y > (await page.locator('.topbar').boundingBox()).y, `at ${width}`);
    assert.deepEqual(await boxes(), top, `the page moved when the notice came, at ${width}`);
  }
  await page.unroute('**/invoke');
});

const card = (title) => page.locator('article.suggestion-card', { hasText: title });
const historyCard = (title) => page.locator('article.history-card', { hasText: title });

test('a rename card without a name idea offers its input', async () => {
  await atWidth(1240);
  await dismiss();
  await button('Organize').click();
  await button('Generate suggestions').click();
  const name = card('Name the scan').getByRole('textbox', { name: 'Name idea' });
  for (const width of widths) {
    await atWidth(width);
    assert.equal(await name.inputValue(), '');
    assertInside(await name.boundingBox(), await card('Name the scan').boundingBox(), `the input at ${width}`);
  }
  await atWidth(1240);
  await name.fill('Site scan.pdf');
});

test("a file's tooltip stays hidden until the pointer rests on the file or the keyboard reaches it", async () => {
  await atWidth(1240);
  const notes = card('Gather the notes');
  const tip = notes.locator('.suggestion-file-tip');
  const file = notes.getByRole('button', { name: /notes\.txt/ });
  await page.mouse.move(1, 1);
  assert.equal(await tip.count(), 1);
  assert.equal(await tip.isVisible(), false, 'before the pointer or the keyboard came');
  await file.hover();
  await tip.waitFor({ state: 'visible' });
  await page.mouse.move(1, 1);
  await tip.waitFor({ state: 'hidden' });
  // Back from the card's next control by the keyboard.
  await notes.getByRole('button', { name: 'Accept suggestion' }).focus();
  assert.equal(await tip.isVisible(), false, 'with the focus on the next control');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await file.evaluate((el) => el === document.activeElement), true);
  await tip.waitFor({ state: 'visible' });
  await page.keyboard.press('Tab');
  await tip.waitFor({ state: 'hidden' });
});

test("a file's tooltip shows under the resting pointer and goes with its card", async () => {
  await atWidth(1240);
  const notes = card('Gather the notes');
  const path = join(first, 'notes.txt');
  const tip = page.getByRole('tooltip').filter({ hasText: path });
  const file = notes.getByRole('button', { name: /notes\.txt/ });
  // The browser's own tooltip would stay after the card, so the button has none.
  assert.equal(await file.getAttribute('title'), null);
  await file.hover();
  await tip.waitFor({ timeout: 3000 });
  await assertInWindow(page, tip, 'the tooltip');
  // The card goes by the keyboard while the pointer rests on its file.
  await notes.getByRole('button', { name: 'Not now' }).focus();
  await page.keyboard.press('Enter');
  await notes.waitFor({ state: 'detached' });
  assert.equal(await tip.count(), 0);
});

// A press, and a second one before the first's reply can have come.
const doublePress = (locator) => locator.dblclick();
// The notice after a while: no second reply replaced it.
const noticeStays = async (type, text) => {
  await page.locator(`.notice.${type}`, { hasText: text }).waitFor();
  await page.waitForTimeout(500);
  assert.equal(await notice().textContent(), text);
  assert.ok(await notice().evaluate((el, t) => el.classList.contains(t), type));
};

test('a second press of Accept or Revert sends nothing more', async () => {
  const questions = [];
  page.on('dialog', (dialog) => {
    questions.push(dialog.message());
    dialog.accept();
  });
  for (const title of ['Name the scan', 'Stash the archive']) {
    await dismiss();
    await doublePress(card(title).getByRole('button', { name: 'Accept suggestion' }));
    await noticeStays('success', `Applied suggestion: ${title}`);
    await historyCard(title).waitFor();
  }
  assert.equal(questions.length, 1);
  assert.ok(existsSync(join(first, 'Site scan.pdf')));
  assert.ok(!existsSync(join(first, 'archive.zip')));

  for (const title of ['Stash the archive', 'Name the scan']) {
    await dismiss();
    await doublePress(historyCard(title).getByRole('button', { name: 'Revert' }));
    await noticeStays('success', 'Reverted the selected Veltrin change.');
    await historyCard(title).getByRole('button', { name: 'Reverted' }).waitFor();
  }
  assert.deepEqual(readdirSync(first).sort(), ['archive.zip', 'budget.xlsx', 'notes.txt', 'scan001.pdf', 'survey.pdf']);
  assert.equal(await page.locator('article.history-card').count(), 2);
});
