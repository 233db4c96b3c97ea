// Drives the embedded page in Chromium through veltrin-bridge: the page, the bridge object,
// the capability checks and the command routing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { request } from 'node:http';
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

// Outside the browser, so that Host, Origin and the body are exactly what the test says.
function rawRequest(method, path, headers = {}, body = undefined) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = request({ hostname, port, method, path, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const port = () => new URL(origin).port;

async function pageKey() {
  const served = await rawRequest('GET', '/', { Host: `127.0.0.1:${port()}` });
  assert.equal(served.status, 200);
  return JSON.parse(served.text.match(/const key = ("[^"]*");/)[1]);
}

const invokeBody = (key) => JSON.stringify({ key, cmd: 'list_scan_roots', args: {} });

test('a request through another host name gets nothing, least of all the page with its key', async () => {
  const key = await pageKey();
  const own = `http://127.0.0.1:${port()}`;
  for (const host of [`evil.example:${port()}`, `127.0.0.1:${Number(port()) + 1}`, '127.0.0.1', `localhost.evil:${port()}`]) {
    const page = await rawRequest('GET', '/', { Host: host });
    assert.equal(page.status, 403, host);
    assert.ok(!page.text.includes(key), host);
    const invoked = await rawRequest('POST', '/invoke', { Host: host, Origin: `http://${host}` }, invokeBody(key));
    assert.equal(invoked.status, 403, host);
    const ownOrigin = await rawRequest('POST', '/invoke', { Host: host, Origin: own }, invokeBody(key));
    assert.equal(ownOrigin.status, 403, host);
  }
  const byName = await rawRequest('GET', '/', { Host: `localhost:${port()}` });
  assert.equal(byName.status, 200);
  assert.ok(byName.text.includes('__VELTRIN__'));
});

test('an invocation without the page\'s Origin is refused, even with the key', async () => {
  const key = await pageKey();
  const host = `127.0.0.1:${port()}`;
  for (const origins of [{}, { Origin: 'http://evil.example' }, { Origin: `http://localhost:${port()}` }, { Origin: 'null' }]) {
    const answer = await rawRequest('POST', '/invoke', { Host: host, ...origins }, invokeBody(key));
    assert.equal(answer.status, 403, JSON.stringify(origins));
    assert.ok(!answer.text.includes('"ok"'), answer.text);
  }
  for (const name of [`127.0.0.1:${port()}`, `localhost:${port()}`]) {
    const answer = await rawRequest('POST', '/invoke', { Host: name, Origin: `http://${name}` }, invokeBody(key));
    assert.equal(answer.status, 200, name);
    assert.ok(Array.isArray(JSON.parse(answer.text).ok), answer.text);
  }
});

test('a body beyond the cap is refused, a large one below it is answered', async () => {
  const key = await pageKey();
  const host = `127.0.0.1:${port()}`;
  const headers = { Host: host, Origin: `http://${host}` };
  const refused = join(work, 'refused');
  mkdirSync(refused);
  const padded = (cmd, size) => JSON.stringify({ key, cmd, args: { path: refused, pad: 'x'.repeat(size) } });
  const below = await rawRequest('POST', '/invoke', headers, padded('list_scan_roots', 4 * 1024 * 1024));
  assert.equal(below.status, 200);
  assert.ok(Array.isArray(JSON.parse(below.text).ok), below.text);
  const beyond = await rawRequest('POST', '/invoke', headers, padded('add_scan_root', 16 * 1024 * 1024));
  assert.equal(beyond.status, 413);
  // A chunked body has no length to refuse up front: the harness stops reading it at the cap
  // and closes, so the answer may be lost to the reset; it must not have run, and it answers on.
  const chunked = await rawRequest(
    'POST',
    '/invoke',
    { ...headers, 'Transfer-Encoding': 'chunked' },
    padded('add_scan_root', 16 * 1024 * 1024),
  ).catch((error) => ({ status: error.code }));
  assert.ok([413, 'HPE_CLOSED_CONNECTION', 'ECONNRESET', 'EPIPE'].includes(chunked.status), String(chunked.status));
  const after = await rawRequest('POST', '/invoke', headers, invokeBody(key));
  assert.equal(after.status, 200);
  assert.ok(!JSON.parse(after.text).ok.some((root) => root.path === refused), after.text);
});
