// Drives the embedded page in Chromium through veltrin-bridge: the page, the bridge object,
// the capability checks and the command routing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, startBridge, stopBridge } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'veltrin-e2e-'));
const picked = join(work, 'picked folder');
const scanRoot = join(work, 'documents');
mkdirSync(scanRoot);
let bridge;
let context;
let page;
let origin;

const invoke = (cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__VELTRIN__.invoke(c, a).then((ok) => ({ ok }), (err) => ({ err })),
    [cmd, args],
  );

before(async () => {
  bridge = await startBridge({ dataDir: join(work, 'data'), pickFolder: picked });
  origin = bridge.origin;
  context = await launchChromium(work);
  page = context.pages()[0] ?? (await context.newPage());
});

after(async () => {
  await context?.close();
  stopBridge(bridge);
  rmSync(work, { recursive: true, force: true });
});

test('the page loads with its script and stylesheet, and reaches the native side', async () => {
  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('response', (r) => r.status() >= 400 && failed.push(`${r.status()} ${r.url()}`));
  await page.goto(`${origin}/`);
  assert.equal(await page.title(), 'Veltrin');
  await page.getByRole('heading', { name: 'What file are you trying to find?' }).waitFor();
  // The start-up line goes once the start-up commands have answered through the bridge.
  await page.getByText('Veltrin is getting ready').waitFor({ state: 'detached' });
  assert.deepEqual(failed, []);
  const styled = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.equal(styled, 'rgb(246, 248, 251)');
});

test('a path that is no key is answered with the page', async () => {
  const response = await page.goto(`${origin}/no/such/place`);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/html/);
  assert.equal(await page.title(), 'Veltrin');
});

test('an application command answers through the bridge', async () => {
  await page.goto(`${origin}/`);
  const added = await invoke('add_scan_root', { path: scanRoot });
  assert.deepEqual(
    added.ok.map((r) => r.path),
    [scanRoot],
  );
  const listed = await invoke('list_scan_roots');
  assert.deepEqual(
    listed.ok.map((r) => r.path),
    [scanRoot],
  );
});

test('a command error string comes back unchanged as the rejection', async () => {
  const answer = await invoke('remove_scan_root', { id: 'seven' });
  assert.equal(typeof answer.err, 'string');
  assert.match(answer.err, /^invalid args `id` for command `remove_scan_root`: /);
});

for (const cmd of ['dialog:save', 'dialog:message', 'dialog:ask', 'dialog:confirm']) {
  test(`${cmd} is refused by the capability`, async () => {
    assert.deepEqual(await invoke(cmd, { title: 'x' }), { err: `Command ${cmd} not allowed by ACL` });
  });
}

test('the folder picker is allowed and answers the chosen folder', async () => {
  const answer = await invoke('dialog:open', { title: 'Choose a folder to scan', directory: true, multiple: false });
  assert.deepEqual(answer, { ok: picked });
});

for (const cmd of ['no_such_command', 'List_scan_roots', 'list_scan_roots ']) {
  test(`unknown command ${JSON.stringify(cmd)} is rejected as not found`, async () => {
    assert.deepEqual(await invoke(cmd), { err: `Command ${cmd} not found` });
  });
}

test('a request that does not come through the injected bridge is refused', async () => {
  await page.goto(`${origin}/`);
  const answer = await page.evaluate(() =>
    fetch('/invoke', { method: 'POST', body: JSON.stringify({ cmd: 'list_scan_roots', args: {} }) }).then((r) =>
      r.json(),
    ),
  );
  assert.deepEqual(answer, { err: "The bridge request did not come from the page's bridge" });
});
