// The Organize view end to end: the page in Chromium through veltrin-bridge on a real folder
// tree, with a stand-in AI service that proposes clean-ups over the files it is shown.
// Each case has its own tree, data folder, service, bridge and page, so a case that fails or
// stalls on a busy machine leaves the others as they were; a failing case leaves its page's
// console with its bridge calls and a screenshot in the artifacts folder, and prints where.
import { after, before, describe, test } from 'node:test';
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
import {
  evidenceFiles,
  gdbusCalls,
  keepEvidence,
  launchChromium,
  recordPage,
  standInGdbus,
  startBridge,
  stopBridge,
} from './harness.mjs';
import { assertEllipsis, assertInside, assertNoticeClosable, sidewaysOverflow } from './layout.mjs';
const artifacts = process.env.VELTRIN_ARTIFACTS ?? join(tmpdir(), 'veltrin-e2e-artifacts');
const failures = join(artifacts, 'organize-failures');

// Every file of the tree with its bytes, to see each one back in place after the reverts.
const contents = {
  'Survey/scan001.pdf': Buffer.from([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0xfe, 0x80, 0x0d, 0x0a]),
  'Survey/plan-a.dwg': 'plan A drawing\n',
  'Old/draft copy.docx': 'an old draft\n',
  'Old/notes.txt': 'meeting notes\n',
  'Locked/secret.txt': 'nobody reads this\n',
};

// What the stand-in service proposes, by file name; the case's `mode` picks a failure instead.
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
// A file whose name holds a Latin-1 byte: the page gets it, as every byte that is not UTF-8,
// as a lone surrogate U+DC00 + byte.
const latin1Name = Buffer.from('6efe2e747874', 'hex'); // "n", 0xFE, ".txt"
const bytesProposals = [proposal('stash', 'Stash the Latin-1 notes', 'An old copy.', ['n\udcfe.txt'])];
const serviceFailures = {
  busy: [429, 'Too many requests, try again later.'],
  'not-configured': [503, 'The organization service is NOT CONFIGURED for this app.'],
  broken: [500, 'Internal error'],
};

// `ai` is the case's own: its mode, the gate that the suggestions answer waits for while it
// is set (so the busy line can be seen), and the last request for suggestions.
function standInService(ai) {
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
      if (serviceFailures[ai.mode]) return answer(...serviceFailures[ai.mode]);
      await ai.gate;
      ai.lastAsked = JSON.parse(body);
      const { files } = ai.lastAsked;
      const indexOf = (name) => files.find((f) => f.name === name)?.index;
      answer(200, {
        suggestions: ({ long: longProposals, bytes: bytesProposals }[ai.mode] ?? proposals).map(({ names, ...rest }) => ({
          ...rest,
          file_indices: names.map(indexOf),
        })),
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

const top = mkdtempSync(join(tmpdir(), 'veltrin-organize-'));
chmodSync(top, 0o755);

// One Chromium serves every case, each in its own page; should it die, the next case starts
// another rather than failing too.
let browserLaunch = null;
let launches = 0;
function liveBrowser() {
  if (browserLaunch) return browserLaunch;
  launches += 1;
  const launch = launchChromium(join(top, `browser-${launches}`));
  const forget = () => {
    if (browserLaunch === launch) browserLaunch = null;
  };
  launch.then((launched) => launched.on('close', forget), forget);
  browserLaunch = launch;
  return launch;
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  await liveBrowser();
});

after(async () => {
  await (await browserLaunch?.catch(() => null))?.close();
  rmSync(top, { recursive: true, force: true });
});

// A case's own tree (with a folder nobody may read), data folder and stand-in gdbus that
// records how the reveal called it; the service, bridge and page follow in `open`.
function newFixture() {
  const work = mkdtempSync(join(top, 'case-'));
  const tree = join(work, 'projects');
  const data = join(work, 'data');
  const f = {
    work,
    tree,
    data,
    stash: join(data, 'Veltrin Stash'),
    locked: join(tree, 'Locked'),
    bin: join(work, 'bin'),
    gdbusLog: join(work, 'gdbus.log'),
    at: (relative) => join(tree, relative),
    ai: { mode: 'ok', gate: null, lastAsked: null },
    consoleLines: [],
  };
  for (const [relative, bytes] of Object.entries(contents)) {
    mkdirSync(dirname(f.at(relative)), { recursive: true });
    writeFileSync(f.at(relative), bytes);
  }
  mkdirSync(data);
  standInGdbus(f.bin, f.gdbusLog);
  chmodSync(work, 0o755);
  if (asRoot) giveToNobody(work);
  chmodSync(f.locked, 0);
  return f;
}

// The page's parts and moves that the cases share, for the page `page`.
function pageParts(page) {
  const notice = () => page.locator('.notice');
  return {
    tab: (name) => page.getByRole('navigation', { name: 'Veltrin sections' }).getByRole('button', { name }),
    card: (title) => page.locator('article.suggestion-card', { hasText: title }),
    historyCard: (title) => page.locator('article.history-card', { hasText: title }),
    notice,
    async expectNotice(type, message) {
      await page.locator(`.notice.${type}`, { hasText: message }).waitFor();
      assert.equal((await notice().innerText()).trim(), message);
    },
    // A notice leaves by itself after 15 s, which a slow machine may reach first: the press
    // happens in the page, at once, if the button is still there.
    async dismissNotice() {
      await page.evaluate(() => document.querySelector('.notice button[aria-label="Dismiss message"]')?.click());
      await notice().waitFor({ state: 'detached' });
    },
    invoke: (cmd, args) =>
      page.evaluate(([c, a]) => window.__VELTRIN__.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })), [cmd, args]),
  };
}

async function open(f) {
  f.service = standInService(f.ai);
  const aiPort = await listen(f.service);
  const bridge = startBridge({
    dataDir: f.data,
    pickFolder: f.tree,
    env: {
      PATH: `${f.bin}:${process.env.PATH}`,
      VELTRIN_API_BASE_URL: `http://127.0.0.1:${aiPort}/prod/`,
      VELTRIN_APP_TOKEN: '',
    },
    runAs: asRoot ? NOBODY : undefined,
  }).then((started) => (f.bridge = started));
  const page = liveBrowser()
    .then((context) => context.newPage())
    .then((opened) => (f.page = opened));
  // Both settle before a failure is passed on, so the case's close finds what was started.
  const failed = (await Promise.allSettled([bridge, page])).find((outcome) => outcome.status === 'rejected');
  if (failed) throw failed.reason;
  f.consoleLines = recordPage(f.page);
  await f.page.setViewportSize({ width: 1240, height: 820 });
  await f.page.goto(`${f.bridge.origin}/`);
  // The start-up loading has ended before the case presses anything.
  await f.page.getByText('Veltrin is getting ready').waitFor({ state: 'detached' });
  Object.assign(f, pageParts(f.page));
}

async function close(f) {
  await f.page?.close().catch(() => {});
  stopBridge(f.bridge);
  f.service?.closeAllConnections();
  f.service?.close();
  if (existsSync(f.locked)) chmodSync(f.locked, 0o755);
  rmSync(f.work, { recursive: true, force: true });
}

// The stages a case may start from, each built on the one before: a fresh page; the tree
// added as a folder; a search over it, then the Organize view; the suggestions on show.
// A stage leaves no notice on show.
const stages = ['page', 'folder', 'searched', 'suggested'];
async function reach(f, stage) {
  const { page, tab, card, expectNotice, dismissNotice } = f;
  const wanted = stages.indexOf(stage);
  assert.ok(wanted >= 0, `no stage ${stage}`);
  if (wanted >= 1) {
    await page.getByRole('button', { name: 'Add folder' }).click();
    await expectNotice('success', 'Folder added. It will be checked when you search.');
    await dismissNotice();
  }
  if (wanted >= 2) {
    await page.getByRole('button', { name: 'Find best matches' }).click();
    await page.locator('.notice', { hasText: 'likely matches' }).waitFor();
    await dismissNotice();
    await tab('Organize').click();
  }
  if (wanted >= 3) {
    await page.getByRole('button', { name: 'Generate suggestions' }).click();
    await card(proposals.at(-1).title).waitFor();
  }
}

// A case from `stage` on, with its evidence kept when it fails. The cases are declared here
// and run at the end, two at a time: each spends most of its time waiting on its bridge and
// page, and one by one, each with its own start, they came near ctest's time limit on a
// busy machine.
const cases = [];
const together = 2;
function scenario(name, stage, body) {
  cases.push({ name, stage, body });
}

async function runCase(t, { name, stage, body }) {
  const evidence = evidenceFiles(failures, name);
  rmSync(evidence.consoleFile, { force: true });
  rmSync(evidence.screenshotFile, { force: true });
  const f = newFixture();
  try {
    await open(f);
    await reach(f, stage);
    await body(f);
  } catch (error) {
    for (const kept of await keepEvidence(f.page, f.consoleLines, evidence)) t.diagnostic(`evidence: ${kept}`);
    throw error;
  } finally {
    await close(f);
  }
}

const filesIn = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

// Accepts a card as the user would, answering yes when a stash asks first; waits for the
// change log to list it.
async function acceptCard({ page, card, historyCard, expectNotice, dismissNotice }, title, { asks = false } = {}) {
  if (asks) page.once('dialog', (dialog) => dialog.accept());
  await card(title).getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', `Applied suggestion: ${title}`);
  await historyCard(title).waitFor();
  await dismissNotice();
}

scenario('a scan of a tree with an unreadable folder shows its error in the last-scan panel', 'page', async (f) => {
  const { page, tab, expectNotice, locked } = f;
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

scenario('generating suggestions shows the busy line, then one card per proposal', 'searched', async (f) => {
  const { page, card, notice, ai, at } = f;
  let release;
  ai.gate = new Promise((resolve) => (release = resolve));
  await page.getByRole('button', { name: 'Generate suggestions' }).click();
  await page.locator('.suggestion-empty', { hasText: 'Veltrin AI is reviewing the indexed files' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Generate suggestions' }).count(), 0);
  release();
  await card('Name the notes').waitFor();
  assert.equal(ai.lastAsked.limit, 8);
  assert.deepEqual(ai.lastAsked.files.map((file) => file.name).sort(), ['draft copy.docx', 'notes.txt', 'plan-a.dwg', 'scan001.pdf']);
  assert.deepEqual(await page.locator('.suggestion-heading strong').allInnerTexts(), proposals.map((p) => p.title));
  assert.deepEqual(await page.locator('.suggestion-heading span').allInnerTexts(), ['RENAME', 'MOVE', 'STASH', 'RENAME']);
  assert.equal(await card('Name the survey scan').getByRole('textbox', { name: 'Name idea' }).inputValue(), 'Site survey.pdf');
  assert.equal(await card('Stash the old draft').locator('.suggestion-warning').innerText(), 'Check that the newer copy is complete.');
  const tooltip = (button) => document.getElementById(button.getAttribute('aria-describedby')).textContent;
  assert.equal(await card('Gather the drawings').locator('.suggestion-files button').evaluate(tooltip), at('Survey/plan-a.dwg'));
  assert.equal(await notice().count(), 0);
  await page.screenshot({ path: join(artifacts, 'organize-1240.png'), fullPage: true });
  await page.setViewportSize({ width: 1000, height: 820 });
  const side = await page.locator('aside.organize-side').boundingBox();
  assert.ok(side.width >= 280, `side column ${side.width}px wide`);
  await page.screenshot({ path: join(artifacts, 'organize-1000.png'), fullPage: true });
});

scenario('a file button of a card reveals its file', 'suggested', async (f) => {
  const { page, card, notice, gdbusLog, at } = f;
  await card('Gather the drawings').locator('.suggestion-files button').click();
  const args = await gdbusCalls(page, gdbusLog);
  assert.ok(args.includes(`['file://${at('Survey/plan-a.dwg')}']`), args);
  assert.equal(await notice().count(), 0);
});

scenario('accepting a rename renames the file and the results show its new name', 'suggested', async (f) => {
  const { page, tab, card, historyCard, expectNotice, at } = f;
  await card('Name the survey scan').getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', 'Applied suggestion: Name the survey scan');
  await card('Name the survey scan').waitFor({ state: 'detached' });
  assert.deepEqual(filesIn(at('Survey')), ['Site survey.pdf', 'plan-a.dwg']);
  assert.deepEqual(readFileSync(at('Survey/Site survey.pdf')), Buffer.from(contents['Survey/scan001.pdf']));
  await historyCard('Name the survey scan').getByText('The scan name says nothing.').waitFor();

  await tab('Find files').click();
  await page.getByRole('cell', { name: 'Site survey.pdf' }).waitFor();
  assert.equal(await page.getByRole('cell', { name: 'scan001.pdf' }).count(), 0);
});

scenario('accepting a move puts the file into the edited folder', 'suggested', async (f) => {
  const { card, expectNotice, at } = f;
  const folderIdea = card('Gather the drawings').getByRole('textbox', { name: 'Folder idea' });
  await folderIdea.fill('Alpha drawings');
  await card('Gather the drawings').getByRole('button', { name: 'Accept suggestion' }).click();
  await expectNotice('success', 'Applied suggestion: Gather the drawings');
  assert.deepEqual(filesIn(at('Survey/Alpha drawings')), ['plan-a.dwg']);
  assert.ok(!existsSync(at('Survey/Drawings')));
});

scenario('a stash waits for the question: no moves nothing, yes stashes under the data folder', 'suggested', async (f) => {
  const { page, card, historyCard, notice, expectNotice, at, stash } = f;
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
  await historyCard('Stash the old draft').waitFor();
});

scenario('Not now drops a card and sends nothing', 'suggested', async (f) => {
  const { page, card, at } = f;
  const logged = await page.locator('article.history-card').count();
  await card('Name the notes').getByRole('button', { name: 'Not now' }).click();
  await card('Name the notes').waitFor({ state: 'detached' });
  assert.equal(await page.locator('article.suggestion-card').count(), proposals.length - 1);
  // Dropping the others too leaves the panel open with its empty line.
  for (const { title } of proposals.slice(0, -1)) await card(title).getByRole('button', { name: 'Not now' }).click();
  await page.getByText('No organization suggestions yet. Scan a project folder and try again.').waitFor();
  for (const relative of Object.keys(contents)) {
    if (!relative.startsWith('Locked/')) assert.ok(existsSync(at(relative)), relative);
  }
  assert.equal(await page.locator('article.history-card').count(), logged);
});

scenario('reverting each action puts every file back, byte for byte', 'suggested', async (f) => {
  const { page, tab, card, historyCard, expectNotice, dismissNotice, invoke, at } = f;
  await acceptCard(f, 'Name the survey scan');
  await card('Gather the drawings').getByRole('textbox', { name: 'Folder idea' }).fill('Alpha drawings');
  await acceptCard(f, 'Gather the drawings');
  await acceptCard(f, 'Stash the old draft', { asks: true });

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
  scenario(`a ${failure} AI service gives its own sentence and the introduction returns`, 'suggested', async (f) => {
    const { page, tab, expectNotice, ai } = f;
    ai.mode = failure;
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

scenario('long unbroken titles, reasons and names wrap or end in an ellipsis, at 1240 and at 1000 pixels', 'folder', async (f) => {
  const { page, tab, card, historyCard, expectNotice, ai, at } = f;
  ai.mode = 'long';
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

  // The notice first, at both widths: it leaves by itself 15 s after it showed.
  for (const width of [1240, 1000]) {
    await page.setViewportSize({ width, height: 820 });
    assert.deepEqual(
      await sidewaysOverflow(page, ['.workspace', '.organize-grid', '.panel', '.suggestion-card', '.history-card', '.notice']),
      [],
      `at ${width}`,
    );
    await assertNoticeClosable(page);
  }
  for (const width of [1240, 1000]) {
    await page.setViewportSize({ width, height: 820 });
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
    await page.screenshot({ path: join(artifacts, `organize-long-${width}.png`), fullPage: true });
  }
});

scenario('a file whose name is not UTF-8 is stashed and put back by its own bytes', 'folder', async (f) => {
  const { page, tab, card, historyCard, expectNotice, dismissNotice, ai, at, stash } = f;
  ai.mode = 'bytes';
  const file = Buffer.concat([Buffer.from(`${at('Old')}/`), latin1Name]);
  writeFileSync(file, 'latin-1 notes\n');
  if (asRoot) chownSync(file, NOBODY, NOBODY);
  await tab('Find files').click();
  await page.getByRole('button', { name: 'Find best matches' }).click();
  await page.locator('.notice', { hasText: 'likely matches' }).waitFor();
  await dismissNotice();
  await tab('Organize').click();
  await page.getByRole('button', { name: 'Generate suggestions' }).click();
  await card('Stash the Latin-1 notes').waitFor();
  // The service was shown the name as the page gets it, and the page sends the file back so.
  assert.ok(ai.lastAsked.files.some((shown) => shown.name === 'n\udcfe.txt'), JSON.stringify(ai.lastAsked.files));
  await acceptCard(f, 'Stash the Latin-1 notes', { asks: true });
  assert.ok(!existsSync(file));
  const [folder] = filesIn(stash);
  assert.deepEqual(readdirSync(join(stash, folder), { encoding: 'buffer' }), [latin1Name]);

  await historyCard('Stash the Latin-1 notes').getByRole('button', { name: 'Revert' }).click();
  await expectNotice('success', 'Reverted the selected Veltrin change.');
  assert.equal(readFileSync(file, 'utf8'), 'latin-1 notes\n');
  assert.deepEqual(filesIn(join(stash, folder)), []);
});

describe('the Organize view', { concurrency: together }, () => {
  for (const each of cases) test(each.name, (t) => runCase(t, each));
});
