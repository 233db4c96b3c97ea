// The Organize view end to end: the page in Chromium through veltrin-bridge on a real folder
// tree, with a stand-in AI service that proposes clean-ups over the files it is shown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { gdbusCalls, launchChromium, standInGdbus, startBridge, stopBridge } from './harness.mjs';
import { assertEllipsis, assertInside, assertNoticeClosable, sidewaysOverflow } from './layout.mjs';
const artifacts = process.env.VELTRIN_ARTIFACTS ?? join(tmpdir(), 'veltrin-e2e-artifacts');

const work = mkdtempSync(join(tmpdir(), 'veltrin-organize-'));
const tree = join(work, 'projects');
const data = join(work, 'data');
const stash = join(data, 'Veltrin Stash');
const locked = join(tree, 'Locked');
// A stand-in gdbus that records how the reveal called it.
const bin = join(work, 'bin');
const gdbusLog = join(work, 'gdbus.log');

// Every file of the tree with its bytes, to see each one back in place after the reverts.
const contents = {
  'Survey/scan001.pdf': Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0xfe, 0x80, 0x0d, 0x0a]),
  'Survey/plan-a.dwg': 'plan A drawing\n',
  'Old/draft copy.docx': 'an old draft\n',
  'Old/notes.txt': 'meeting notes\n',
  'Locked/secret.txt': 'nobody reads this\n',
};
const at = (relative) => join(tree, relative);

// What the stand-in service proposes, by file name; `mode` picks a failure instead.
const proposal = (action, title, reason, names, ideas = {}) => ({
  kind: 'Tidy',
  action,
  title,
  reason,
  suggested_name: ideas.name ?? null,
  suggested_folder: ideas.folder ?? null,
  warning: ideas.warning ?? null,
  names,
});
const proposals = [
  proposal('rename', 'Name the survey scan', 'The scan name says nothing.', ['scan001.pdf'], { name: 'Site survey.pdf' }),
  proposal('move', 'Gather the drawings', 'Drawings belong together.', ['plan-a.dwg'], { folder: 'Drawings' }),
  proposal('archive', 'Stash the old draft', 'A newer copy exists.', ['draft copy.docx'], {
    warning: 'Check that the newer copy is complete.',
  }),
  proposal('rename', 'Name the notes', 'Clearer names help.', ['notes.txt'], { name: 'Meeting notes.txt' }),
];
// Real AI titles and file names hold long words without blanks.
const longName = 'Riverside_Bridge_Structural_Calculations_Final_Revised_v3_Checked_By_Structures_Team_For_Tender_Issue_With_All_Appendices.pdf';
const longWord = 'Riverside_Bridge_Structural_Calculations_Final_Revised_v3_Check_Before_Issue';
const longProposals = [
  proposal('rename', `Rename ${longName}`, `${longWord}_${longWord}`, [longName], { name: `${longWord}.pdf` }),
  proposal('move', `Gather_${longWord}`, longWord, [longName], { folder: longWord, warning: `${longWord}_${longWord}` }),
];
const failures = {
  busy: [429, 'Too many requests, try again later.'],
  'not-configured': [503, 'The organization service is NOT CONFIGURED for this app.'],
  broken: [500, 'Internal error'],
};
let mode = 'ok';
// While set, the suggestions answer waits for it, so the busy line can be seen.
let gate = null;
let lastAsked = null;

function standInService() {
  return createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      const answer = (status, value) => {
        res.writeHead(status, { 'Content-Type': typeof value === 'string' ? 'text/plain' : 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
      };
      if (req.url.endsWith('/ai/search/interpret')) return answer(200, { keywords: null, extensions: [], rough_time: null });
      if (!req.url.endsWith('/ai/organization/suggestions')) return answer(404, 'no such path');
      if (failures[mode]) return answer(...failures[mode]);
      await gate;
      lastAsked = JSON.parse(body);
      const { files } = lastAsked;
      const indexOf = (name) => files.find((f) => f.name === name)?.index;
      answer(200, {
        suggestions: (mode === 'long' ? longProposals : proposals).map(({ names, ...rest }) => ({ ...rest, file_indices: names.map(indexOf) })),
      });
    });
  });
}

const listen = (server) =>
  new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));

// Root reads every folder, so as root the harness runs as "nobody", which then owns the tree.
const asRoot = process.getuid() === 0;
const NOBODY = 65534;
function giveToNobody(path) {
  chownSync(path, NOBODY, NOBODY);
  if (statSync(path).isDirectory()) for (const name of readdirSync(path)) giveToNobody(join(path, name));
}

let ai;
let bridge;
let browser;
let page;

before(async () => {
  for (const [relative, bytes] of Object.entries(contents)) {
    mkdirSync(dirname(at(relative)), { recursive: true });
    writeFileSync(at(relative), bytes);
  }
  mkdirSync(data);
  standInGdbus(bin, gdbusLog);
  chmodSync(work, 0o755);
  if (asRoot) giveToNobody(work);
  chmodSync(locked, 0);
  mkdirSync(artifacts, { recursive: true });

  ai = standInService();
  const aiPort = await listen(ai);
  bridge = await startBridge({
    dataDir: data,
    pickFolder: tree,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      VELTRIN_API_BASE_URL: `http://127.0.0.1:${aiPort}/prod/`,
      VELTRIN_APP_TOKEN: '',
    },
    runAs: asRoot ? NOBODY : undefined,
  });
  browser = await launchChromium(work);
  page = browser.pages()[0] ?? (await browser.newPage());
  await page.setViewportSize({ width: 1240, height: 820 });
  await page.goto(`${bridge.origin}/`);
});

after(async () => {
  await browser?.close();
  stopBridge(bridge);
  ai?.close();
  if (existsSync(locked)) chmodSync(locked, 0o755);
  rmSync(work, { recursive: true, force: true });
});

const tab = (name) => page.getByRole('navigation', { name: 'Veltrin sections' }).getByRole('button', { name });
const card = (title) => page.locator('article.suggestion-card', { hasText: title });
const historyCard = (title) => page.locator('article.history-card', { hasText: title });
const notice = () => page.locator('.notice');

async function expectNotice(type, message) {
  await page.locator(`.notice.${type}`, { hasText: message }).waitFor();
  assert.equal((await notice().innerText()).trim(), message);
}

async function dismissNotice() {
  await page.getByRole('button', { name: 'Dismiss message' }).click();
  await notice().waitFor({ state: 'detached' });
}

const invoke = (cmd, args) =>
  page.evaluate(([c, a]) => window.__VELTRIN__.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })), [cmd, args]);

const filesIn = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

test('a scan of a tree with an unreadable folder shows its error in the last-scan panel', async () => {
  await page.getByRole('button', { name: 'Add folder' }).click();
  await expectNotice('success', 'Folder added. It will be checked when you search.');
  await page.getByRole('button', { name: 'Find best matches' }).click();
  await page.locator('.notice.info', { hasText: 'Found 4 likely matches.' }).waitFor();

  await tab('Organize').click();
  const lastScan = page.locator('section.panel', { has: page.getByRole('heading', { name: 'Last scan' }) });
  await lastScan.getByText('0 files skipped: temporary or not matching the search').waitFor();
  const details = lastScan.locator('details.error-details');
  assert.equal(await details.getAttribute('open'), null);
  assert.equal((await details.locator('summary').innerText()).trim(), '1 folder or file could not be read');
  await details.locator('summary').click();
  assert.deepEqual(await details.locator('li').allInnerTexts(), [`Could not read ${locked}: Permission denied`]);
});

test('generating suggestions shows the busy line, then one card per proposal', async () => {
  await dismissNotice();
  let release;
  gate = new Promise((resolve) => (release = resolve));
  await page.getByRole('button', { name: 'Generate suggestions' }).click();
  await page.locator('.suggestion-empty', { hasText: 'Veltrin AI is reviewing the indexed files' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Generate suggestions' }).count(), 0);
  release();
  await card('Name the notes').waitFor();
  assert.equal(lastAsked.limit, 8);
  assert.deepEqual(lastAsked.files.map((f) => f.name).sort(), ['draft copy.docx', 'notes.txt', 'plan-a.dwg', 'scan001.pdf']);
  assert.deepEqual(await page.locator('.suggestion-heading strong').allInnerTexts(), proposals.map((p) => p.title));
  assert.deepEqual(await page.locator('.suggestion-heading span').allInnerTexts(), ['RENAME', 'MOVE', 'STASH', 'RENAME']);
  assert.equal(await card('Name the survey scan').getByRole('textbox', { name: 'Name idea' }).inputValue(), 'Site survey.pdf');
  assert.equal(await card('Stash the old draft').locator('.suggestion-warning').innerText(), 'Check that the newer copy is complete.');
  assert.equal(await card('Gather the drawings').locator('.suggestion-files button').getAttribute('title'), at('Survey/plan-a.dwg'));
  assert.equal(await notice().count(), 0);
  await page.screenshot({ path: join(artifacts, 'organize-1240.png'), fullPage: true });
  await page.setViewportSize({ width: 1000, height: 820 });
  const side = await page.locator('aside.organize-side').boundingBox();
  assert.ok(side.width >= 280, `side column ${side.width}px wide`);
  await page.screenshot({ path: join(artifacts, 'organize-1000.png'), fullPage: true });
  await page.setViewportSize({ width: 1240, height: 820 });
});

test('a file button of a card reveals its file', async () => {
  await card('Gather the drawings').locator('.suggestion-files button').click();
  const args = await gdbusCalls(page, gdbusLog);
  assert.ok(args.includes(`['file://${at('Survey/plan-a.dwg')}']`), args);
  assert.equal(await notice().count(), 0);
});

test('accepting a rename renames the file and the results show its new name', async () => {
  await card('Name the survey scan').getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', 'Applied suggestion: Name the survey scan');
  await card('Name the survey scan').waitFor({ state: 'detached' });
  assert.deepEqual(filesIn(at('Survey')), ['Site survey.pdf', 'plan-a.dwg']);
  assert.deepEqual(readFileSync(at('Survey/Site survey.pdf')), Buffer.from(contents['Survey/scan001.pdf']));
  await historyCard('Name the survey scan').getByText('The scan name says nothing.').waitFor();

  await tab('Find files').click();
  await page.getByRole('cell', { name: 'Site survey.pdf' }).waitFor();
  assert.equal(await page.getByRole('cell', { name: 'scan001.pdf' }).count(), 0);
  await tab('Organize').click();
});

test('accepting a move puts the file into the edited folder', async () => {
  const folderIdea = card('Gather the drawings').getByRole('textbox', { name: 'Folder idea' });
  await folderIdea.fill('Alpha drawings');
  await card('Gather the drawings').getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', 'Applied suggestion: Gather the drawings');
  assert.deepEqual(filesIn(at('Survey/Alpha drawings')), ['plan-a.dwg']);
  assert.ok(!existsSync(at('Survey/Drawings')));
});

test('a stash waits for the question: no moves nothing, yes stashes under the data folder', async () => {
  await dismissNotice();
  const accept = card('Stash the old draft').getByRole('button', { name: 'Accept suggestion' });
  const questions = [];
  page.once('dialog', (dialog) => {
    questions.push([dialog.type(), dialog.message()]);
    dialog.dismiss();
  });
  await accept.click();
  await page.evaluate(() => null);
  assert.deepEqual(questions, [
    ['confirm', 'Veltrin will move these files to a recoverable Veltrin Stash folder. They will not be permanently deleted. Continue?'],
  ]);
  assert.ok(existsSync(at('Old/draft copy.docx')));
  assert.equal(await notice().count(), 0);
  assert.ok(await accept.isEnabled());

  page.once('dialog', (dialog) => dialog.accept());
  await accept.click();
  await expectNotice('success', 'Applied suggestion: Stash the old draft');
  assert.ok(!existsSync(at('Old/draft copy.docx')));
  const [folder] = filesIn(stash);
  assert.match(folder, /^\d+-Stash the old draft$/);
  assert.deepEqual(filesIn(join(stash, folder)), ['draft copy.docx']);
  // the change log reloads after the notice; later tests count its cards
  await historyCard('Stash the old draft').waitFor();
});

test('Not now drops a card and sends nothing', async () => {
  const logged = await page.locator('article.history-card').count();
  await card('Name the notes').getByRole('button', { name: 'Not now' }).click();
  await page.getByText('No organization suggestions yet. Scan a project folder and try again.').waitFor();
  assert.ok(existsSync(at('Old/notes.txt')));
  assert.equal(await page.locator('article.history-card').count(), logged);
});

test('reverting each action puts every file back, byte for byte', async () => {
  // Actions of the same second may come in any order.
  assert.deepEqual((await page.locator('.history-card strong').allInnerTexts()).sort(), [
    'Gather the drawings',
    'Name the survey scan',
    'Stash the old draft',
  ]);
  for (const title of ['Stash the old draft', 'Gather the drawings']) {
    await historyCard(title).getByRole('button', { name: 'Revert' }).click();
    await expectNotice('success', 'Reverted the selected Veltrin change.');
    await historyCard(title).getByRole('button', { name: 'Reverted' }).waitFor();
    assert.ok(await historyCard(title).getByRole('button', { name: 'Reverted' }).isDisabled());
    await dismissNotice();
  }
  // The last one is reverted behind the page's back; the page's own press is then a second
  // revert of the same id and shows the native error.
  const ids = (await invoke('list_organization_actions')).ok;
  const rename = ids.find((a) => a.title === 'Name the survey scan');
  assert.deepEqual((await invoke('revert_organization_action', { id: rename.id })).err, undefined);
  await historyCard('Name the survey scan').getByRole('button', { name: 'Revert' }).click();
  await expectNotice('error', 'This action has already been reverted.');
  // A new start reads the log afresh: every action reads Reverted.
  await page.reload();
  await tab('Organize').click();
  await historyCard('Name the survey scan').getByRole('button', { name: 'Reverted' }).waitFor();
  assert.deepEqual(await page.locator('.history-card button').allInnerTexts(), ['Reverted', 'Reverted', 'Reverted']);

  for (const [relative, bytes] of Object.entries(contents)) {
    if (relative.startsWith('Locked/')) continue;
    assert.deepEqual(readFileSync(at(relative)), Buffer.from(bytes), relative);
  }
  assert.deepEqual(filesIn(at('Survey')), ['Alpha drawings', 'plan-a.dwg', 'scan001.pdf']);
  assert.deepEqual(filesIn(at('Old')), ['draft copy.docx', 'notes.txt']);
});

for (const [failure, sentence] of [
  ['busy', 'Veltrin AI is busy or has reached its usage limit, so organization suggestions are not available right now.'],
  ['not-configured', 'Veltrin AI is temporarily unavailable, so organization suggestions are not available right now.'],
  ['broken', 'Veltrin AI could not generate organization suggestions right now.'],
]) {
  test(`a ${failure} AI service gives its own sentence and the introduction returns`, async () => {
    mode = failure;
    // A search closes the open panel, so the introduction and its button come back.
    await tab('Find files').click();
    await page.getByRole('button', { name: 'Find best matches' }).click();
    await page.locator('.notice', { hasText: 'likely matches' }).waitFor();
    await tab('Organize').click();
    await page.getByRole('button', { name: 'Generate suggestions' }).click();
    await expectNotice('info', sentence);
    await page.getByRole('button', { name: 'Generate suggestions' }).waitFor();
    assert.equal(await page.locator('article.suggestion-card').count(), 0);
  });
}

test('long unbroken titles, reasons and names wrap or end in an ellipsis, at 1240 and at 1000 pixels', async () => {
  mode = 'long';
  const folder = at('Riverside');
  mkdirSync(folder);
  writeFileSync(join(folder, longName), 'calculations\n');
  if (asRoot) giveToNobody(folder);
  await tab('Find files').click();
  await page.getByRole('button', { name: 'Find best matches' }).click();
  await page.locator('.notice', { hasText: 'likely matches' }).waitFor();
  await tab('Organize').click();
  await page.getByRole('button', { name: 'Generate suggestions' }).click();
  await card(`Gather_${longWord}`).waitFor();
  await card(`Rename ${longName}`).getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', `Applied suggestion: Rename ${longName}`);
  await historyCard(`Rename ${longName}`).waitFor();
  assert.deepEqual(filesIn(folder), [`${longWord}.pdf`]);

  for (const width of [1240, 1000]) {
    await page.setViewportSize({ width, height: 820 });
    assert.deepEqual(
      await sidewaysOverflow(page, ['.workspace', '.organize-grid', '.panel', '.suggestion-card', '.history-card', '.notice']),
      [],
      `at ${width}`,
    );
    const main = await page.locator('.organize-main').boundingBox();
    const side = await page.locator('aside.organize-side').boundingBox();
    assert.ok(side.width >= 280 && side.width <= 360, `side column ${side.width}px wide at ${width}`);
    assert.ok(main.x + main.width <= side.x, `the main column reaches under the side column at ${width}`);
    assertInside(side, { x: 0, y: 0, width, height: side.y + side.height }, `the side column at ${width}`);
    for (const article of await page.locator('article.suggestion-card').all()) {
      assertInside(await article.boundingBox(), main, `a suggestion card at ${width}`);
    }
    for (const article of await page.locator('article.history-card').all()) {
      assertInside(await article.boundingBox(), side, `a change-log card at ${width}`);
    }
    await assertEllipsis(card(`Gather_${longWord}`).locator('.suggestion-file-name'), `the file name at ${width}`);
    await assertNoticeClosable(page);
    await page.screenshot({ path: join(artifacts, `organize-long-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1240, height: 820 });
});
