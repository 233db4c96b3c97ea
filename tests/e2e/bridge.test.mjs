// Drives the embedded page in Chromium through veltrin-bridge: who it lets in, the page, the
// bridge object, the capability checks, the command routing and its order, slow and idle
// clients, bodies that do not arrive whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chownSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { promisify } from 'node:util';
import { brotliDecompressSync } from 'node:zlib';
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

// Outside the browser, so that Host, Origin, Cookie and the body are exactly what the test
// says. The cookie is the one the harness got for this bridge, unless headers name another
// (or null for none); url is a path on this bridge or a whole address.
function rawRequest(method, url, headers = {}, body = undefined) {
  const { hostname, port, pathname, search } = new URL(url, origin);
  const sent = Object.fromEntries(
    Object.entries({ Cookie: bridge.cookie, ...headers }).filter(([, value]) => value !== null),
  );
  return new Promise((resolve, reject) => {
    const req = request({ hostname, port, method, path: pathname + search, headers: sent }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, text, headers: res.headers }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const port = () => new URL(origin).port;

// Sends `raw` on a connection of its own, and with `end` closes the sending side after it;
// resolves with what the harness answered before it closed.
function exchange(raw, { end = false } = {}) {
  const { hostname, port: to } = new URL(origin);
  return new Promise((resolve) => {
    let text = '';
    const socket = connect(Number(to), hostname, () => (end ? socket.end(raw) : socket.write(raw)));
    socket.on('data', (chunk) => (text += chunk));
    socket.on('error', () => {});
    socket.on('close', () => resolve(text));
  });
}

const headLines = (headers) =>
  Object.entries({ Cookie: bridge.cookie, ...headers })
    .map(([name, value]) => `${name}: ${value}\r\n`)
    .join('');

// Sends a POST head stating `length` and then only `start` of the body; resolves with what
// the harness answered before it closed.
function headWithLength(path, headers, length, start) {
  return exchange(`POST ${path} HTTP/1.1\r\n${headLines({ ...headers, 'Content-Length': length })}\r\n${start}`);
}

// Opens `count` connections to this bridge, or to the one at `address`, that send nothing yet.
function openConnections(count, address = origin) {
  const { hostname, port: to } = new URL(address);
  return Promise.all(
    Array.from(
      { length: count },
      () =>
        new Promise((resolve, reject) => {
          const socket = connect(Number(to), hostname, () => {
            socket.off('error', reject);
            socket.on('error', () => {});
            resolve(socket);
          });
          socket.once('error', reject);
        }),
    ),
  );
}

async function pageKey() {
  const served = await rawRequest('GET', '/', { Host: `127.0.0.1:${port()}` });
  assert.equal(served.status, 200);
  return JSON.parse(served.text.match(/const key = ("[^"]*");/)[1]);
}

const invokeBody = (key) => JSON.stringify({ key, cmd: 'list_scan_roots', args: {} });

// The page's script as stored (Brotli) to a client that takes it, else as it is; never
// compressed again per request, and the same bytes either way.
test("the page's assets go out in their stored form where the client takes it", async () => {
  const home = await rawRequest('GET', '/');
  const script = home.text.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  const fetchBytes = (encoding) =>
    new Promise((resolve, reject) => {
      const headers = { Cookie: bridge.cookie, ...(encoding ? { 'Accept-Encoding': encoding } : {}) };
      request({ hostname: '127.0.0.1', port: port(), path: script, headers }, (res) => {
        const parts = [];
        res.on('data', (chunk) => parts.push(chunk));
        res.on('end', () =>
          resolve({ encoding: res.headers['content-encoding'], vary: res.headers.vary, bytes: Buffer.concat(parts) }),
        );
      })
        .on('error', reject)
        .end();
    });
  const plain = await fetchBytes(undefined);
  assert.equal(plain.encoding, undefined);
  assert.equal(plain.vary, 'Accept-Encoding');
  assert.match(plain.bytes.toString(), /__VELTRIN__|createElement/);
  const accepts = [
    ['gzip, deflate, br', 'br'],
    ['br;q=0.5', 'br'],
    ['br;q=0, gzip', undefined],
    ['br;Q=0', undefined],
    ['br;q=0;x=1', undefined],
    ['br;x=1;q=0', undefined],
    ['br; q=0.0', undefined],
    ['gzip', undefined],
  ];
  for (const [accepted, encoding] of accepts) {
    const got = await fetchBytes(accepted);
    assert.equal(got.encoding, encoding, accepted);
    // Caches keep the two forms apart.
    assert.equal(got.vary, 'Accept-Encoding', accepted);
    assert.ok((encoding === 'br' ? brotliDecompressSync(got.bytes) : got.bytes).equals(plain.bytes), accepted);
  }
  // The page itself carries the key, so it is never the stored form.
  const page = await rawRequest('GET', '/', { 'Accept-Encoding': 'br' });
  assert.equal(page.headers['content-encoding'], undefined);
  assert.equal(page.headers.vary, 'Accept-Encoding');
  assert.ok(page.text.includes('__VELTRIN__'));
});

// Sends a request of the given head lines (the cookie unless they name another, or null for
// none) on a connection of its own; resolves with the answer's status, headers (by lower-case
// name) and every byte after its head up to the close.
function answerBytes(method, path, headers = {}, body = '') {
  const lines = Object.entries({ Host: `127.0.0.1:${port()}`, Cookie: bridge.cookie, ...headers })
    .filter(([, value]) => value !== null)
    .map(([name, value]) => `${name}: ${value}\r\n`)
    .join('');
  const length = body ? `Content-Length: ${Buffer.byteLength(body)}\r\n` : '';
  const { hostname, port: to } = new URL(origin);
  return new Promise((resolve, reject) => {
    const parts = [];
    const socket = connect(Number(to), hostname, () => socket.write(`${method} ${path} HTTP/1.1\r\n${lines}${length}\r\n${body}`));
    socket.on('data', (chunk) => parts.push(chunk));
    socket.on('error', reject);
    socket.on('close', () => {
      const all = Buffer.concat(parts);
      const end = all.indexOf('\r\n\r\n');
      if (end < 0) return reject(new Error(`no answer head: ${JSON.stringify(all.toString())}`));
      const [statusLine, ...headerLines] = all.subarray(0, end).toString('latin1').split('\r\n');
      const answered = Object.fromEntries(
        headerLines.map((line) => [line.slice(0, line.indexOf(':')).toLowerCase(), line.slice(line.indexOf(':') + 1).trim()]),
      );
      resolve({ status: Number(statusLine.split(' ')[1]), headers: answered, body: all.subarray(end + 4) });
    });
  });
}

// No answer holds a byte that is not the asset's: one range is cut to the asset's end, one that
// starts past it is refused with the size, and a Range that cannot be read, or several, get the
// whole asset. The same for the script in either form and for the page.
test("a range of an asset is answered with the asset's own bytes only", async () => {
  const script = (await rawRequest('GET', '/')).text.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  const forms = [
    ['the script', script, {}],
    ['the script as stored', script, { 'Accept-Encoding': 'br' }],
    ['the page', '/', {}],
  ];
  for (const [form, path, accept] of forms) {
    const whole = await answerBytes('GET', path, accept);
    assert.equal(whole.status, 200, form);
    const size = whole.body.length;
    assert.equal(whole.headers['content-length'], String(size), form);
    // A Range and what it gets: [first, last] of a 206, 'refused' for a 416, 'whole' for a 200.
    const cases = [
      ['bytes=0-50000000', [0, size - 1]],
      ['bytes=0-4000000', [0, size - 1]],
      [`bytes=${size - 10}-${size + 2000}`, [size - 10, size - 1]],
      ['bytes=0-99999999999999999999999', [0, size - 1]],
      ['bytes=99999999-', 'refused'],
      ['bytes=0-99', [0, 99]],
      ['bytes=10-', [10, size - 1]],
      ['bytes=-100', [size - 100, size - 1]],
      [`bytes=-${size + 5}`, [0, size - 1]],
      [`bytes=${size - 1}-`, [size - 1, size - 1]],
      ['Bytes=0-0', [0, 0]],
      [`bytes=${size}-`, 'refused'],
      [`bytes=${size}-${size + 10}`, 'refused'],
      ['bytes=-0', 'refused'],
      ['bytes=99999999999999999999999-', 'refused'],
      ['bytes=18446744073709551621-', 'refused'], // 2^64 + 5: wrapped, it would start at 5
      ['bytes=abc', 'whole'],
      ['bytes=5-2', 'whole'],
      ['bytes=', 'whole'],
      ['bytes=-', 'whole'],
      ['bytes=0-5x', 'whole'],
      ['bytes= 0-5', 'whole'],
      ['bytes 0-5', 'whole'],
      ['items=0-5', 'whole'],
      ['bytes=0-5,10-20', 'whole'],
      ['bytes=0-5, 99999999-', 'whole'],
      ['bytes=0-5\r\nRange: bytes=6-9', 'whole'], // two Range headers
    ];
    for (const [range, expected] of cases) {
      const label = `${form}, ${JSON.stringify(range)}`;
      const got = await answerBytes('GET', path, { ...accept, Range: range });
      assert.equal(got.headers.vary, 'Accept-Encoding', label);
      if (expected === 'refused') {
        assert.equal(got.status, 416, label);
        assert.equal(got.headers['content-range'], `bytes */${size}`, label);
        assert.equal(got.headers['content-length'], '0', label);
        // No body, so nothing to decode, whichever form was asked for.
        assert.equal(got.headers['content-encoding'], undefined, label);
        assert.equal(got.body.length, 0, label);
        continue;
      }
      const [first, last] = expected === 'whole' ? [0, size - 1] : expected;
      assert.equal(got.status, expected === 'whole' ? 200 : 206, label);
      assert.equal(got.headers['content-range'], expected === 'whole' ? undefined : `bytes ${first}-${last}/${size}`, label);
      assert.equal(got.headers['content-length'], String(last - first + 1), label);
      assert.equal(got.headers['content-encoding'], whole.headers['content-encoding'], label);
      assert.ok(got.body.equals(whole.body.subarray(first, last + 1)), label);
    }
  }
});

// Only the assets serve ranges: every other answer, refusals included, goes out whole.
test('every answer but an asset goes out whole, whatever Range it carries', async () => {
  const host = `127.0.0.1:${port()}`;
  const invoke = { Origin: `http://${host}`, 'Content-Type': 'application/json' };
  const answers = [
    ['the refusal without the cookie', 'GET', '/', { Cookie: null }, '', 403],
    ['the refusal of another host', 'GET', '/', { Host: `evil.example:${port()}` }, '', 403],
    ['an invocation', 'POST', '/invoke', invoke, invokeBody(''), 200],
    ['the refusal of an invocation without the cookie', 'POST', '/invoke', { ...invoke, Cookie: null }, invokeBody(''), 403],
    ['a POST elsewhere', 'POST', '/elsewhere', invoke, invokeBody(''), 404],
  ];
  for (const [label, method, path, headers, body, status] of answers) {
    const whole = await answerBytes(method, path, headers, body);
    assert.equal(whole.status, status, label);
    for (const range of ['bytes=0-3', 'bytes=2-', 'bytes=-2', 'bytes=99999999-', 'bytes=abc', 'bytes=0-1,3-4']) {
      const got = await answerBytes(method, path, { ...headers, Range: range }, body);
      assert.equal(got.status, status, `${label}, ${range}`);
      assert.equal(got.headers['content-range'], undefined, `${label}, ${range}`);
      assert.equal(got.headers['content-length'], whole.headers['content-length'], `${label}, ${range}`);
      assert.ok(got.body.equals(whole.body), `${label}, ${range}: ${got.body}`);
    }
  }
});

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
  // Refused by its stated length before the body is read; only the head and the body's start
  // are sent, so the answer cannot be lost to a write into a closed connection.
  const beyond = await headWithLength('/invoke', headers, 16 * 1024 * 1024 + 1, padded('add_scan_root', 0));
  assert.match(beyond, /^HTTP\/1\.1 413 /);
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

test('without the cookie from the printed address nothing is served, with it everything is', async () => {
  const key = await pageKey();
  const home = await rawRequest('GET', '/');
  const script = home.text.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  const host = `127.0.0.1:${port()}`;
  const [name, value] = bridge.cookie.split('=');
  const wrongToken = `?token=${'0'.repeat(64)}`;
  const spentToken = new URL(bridge.entry).search;
  const targets = [
    ['GET', '/'],
    ['GET', script],
    ['GET', '/no/such/place'],
    ['POST', '/invoke'],
  ];
  const refused = [
    ['no cookie', '', { Cookie: null }],
    ['a wrong value', '', { Cookie: `${name}=${'0'.repeat(value.length)}` }],
    ['the value under another name', '', { Cookie: `veltrin-bridge-1=${value}` }],
    ['a wrong token', wrongToken, { Cookie: null }],
    ['the spent token', spentToken, { Cookie: null }],
  ];
  const send = ([method, path], query, headers) =>
    method === 'GET'
      ? rawRequest('GET', path + query, headers)
      : rawRequest('POST', path + query, { Origin: `http://${host}`, ...headers }, invokeBody(key));
  for (const target of targets) {
    for (const [label, query, headers] of refused) {
      const answer = await send(target, query, headers);
      assert.equal(answer.status, 403, `${target.join(' ')} with ${label}`);
      assert.ok(!answer.text.includes(key) && !answer.text.includes(value), `${target.join(' ')} with ${label}`);
    }
    const admitted = await send(target, '', { Cookie: `other=1; ${bridge.cookie}` });
    assert.equal(admitted.status, 200, target.join(' '));
  }
});

test('the printed address lets the first browser in once, with a cookie the page cannot read', async () => {
  const second = await startBridge({ dataDir: join(work, 'second data'), claim: false });
  const tab = await context.newPage();
  try {
    const guessed = await rawRequest('GET', `${second.origin}/?token=${'0'.repeat(64)}`, { Cookie: null });
    assert.equal(guessed.status, 403);
    const response = await tab.goto(second.entry);
    assert.equal(response.status(), 200);
    assert.equal(tab.url(), `${second.origin}/`);
    assert.equal(await tab.title(), 'Veltrin');
    assert.deepEqual(await tab.evaluate(() => window.__VELTRIN__.invoke('list_scan_roots')), []);
    assert.equal(await tab.evaluate(() => document.cookie), '');
    const name = `veltrin-bridge-${new URL(second.origin).port}`;
    const cookie = (await context.cookies(second.origin)).find((c) => c.name === name);
    assert.deepEqual([cookie.httpOnly, cookie.sameSite], [true, 'Strict']);
    const again = await rawRequest('GET', second.entry, { Cookie: null });
    assert.equal(again.status, 403);
  } finally {
    await tab.close();
    stopBridge(second);
  }
});

// Connections that trickle a head one header at a time, as long as the server keeps them. A
// connection closed before the head's 5 s are up is a fault of its own (a reset), not a cut-off.
test('clients trickling their request heads neither starve the page nor hold on for good', { timeout: 60_000 }, async () => {
  const { port: to } = new URL(origin);
  const started = performance.now();
  const slow = await openConnections(20);
  slow.forEach((socket) => socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${to}\r\n`));
  const closedAt = slow.map(
    (socket) => new Promise((resolve) => socket.on('close', () => resolve(performance.now() - started))),
  );
  let cut = 0;
  closedAt.forEach((closed) => closed.then(() => (cut += 1)));
  const trickle = setInterval(() => slow.forEach((socket) => socket.writable && socket.write('X-Slow: 1\r\n')), 200);
  try {
    const served = await rawRequest('GET', '/');
    assert.equal(served.status, 200);
    assert.equal(cut, 0, 'the page was answered only once slow clients were closed');
    const times = await Promise.all(closedAt);
    const early = times.filter((ms) => ms < 5000);
    assert.deepEqual(early, [], 'slow clients were closed before their 5 s for the head were up');
  } finally {
    clearInterval(trickle);
    slow.forEach((socket) => socket.destroy());
  }
});

// The page's load against a thousand connections that send nothing: none holds a worker.
test('a thousand idle connections leave the page answered at once', { timeout: 60_000 }, async (t) => {
  const idle = await openConnections(1000);
  let cut = 0;
  idle.forEach((socket) => socket.on('close', () => (cut += 1)));
  const noAnswer = (what) =>
    new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: no answer in 4 s`)), 4000));
  try {
    // Each answered long before the idle ones' 5 s are up, so none had to give way for it.
    const took = [];
    for (let i = 0; i < 5; i += 1) {
      const started = performance.now();
      const served = await Promise.race([rawRequest('GET', '/'), noAnswer('GET /')]);
      took.push(performance.now() - started);
      assert.equal(served.status, 200);
    }
    assert.equal(cut, 0, 'idle connections were closed to make room');
    const shown = took.map((ms) => ms.toFixed(0)).join(', ');
    t.diagnostic(`GET / beside 1000 idle connections: ${shown} ms`);
    assert.ok(Math.max(...took) < 1000, `GET / took ${shown} ms`);
    // The page in the browser: each of its requests is answered before the idle ones' 5 s are
    // up (the browser's own scheduling counts here too, so the bound is looser). How long the
    // browser takes to start the page up is not the harness's to answer for.
    const waits = [];
    const timing = (response) => {
      if (!response.url().startsWith(origin)) return;
      const { requestStart, responseStart } = response.request().timing();
      waits.push([new URL(response.url()).pathname, responseStart - requestStart]);
    };
    page.on('response', timing);
    try {
      await page.goto(`${origin}/`);
      await page.getByText('Veltrin is getting ready').waitFor({ state: 'detached' });
    } finally {
      page.off('response', timing);
    }
    t.diagnostic(`the page's requests: ${waits.map(([path, ms]) => `${path} ${ms.toFixed(0)} ms`).join(', ')}`);
    assert.ok(waits.filter(([path]) => path === '/invoke').length > 0, JSON.stringify(waits));
    for (const [path, ms] of waits) assert.ok(ms >= 0 && ms < 3000, `${path}: ${ms} ms`);
  } finally {
    idle.forEach((socket) => socket.destroy());
  }
});

test('calls fired together run and answer in call order', async () => {
  await page.goto(`${origin}/`);
  const under = join(work, 'order');
  const roots = Array.from({ length: 12 }, (_, i) => join(under, `root ${String(i).padStart(2, '0')}`));
  roots.forEach((root) => mkdirSync(root, { recursive: true }));
  // Each root is added, then something missing under it is refused: answers alternate.
  const calls = roots.flatMap((root) => [{ path: root }, { path: join(root, 'missing') }]);
  const settled = await page.evaluate((all) => {
    const order = [];
    return Promise.all(
      all.map((args, i) =>
        window.__VELTRIN__.invoke('add_scan_root', args).then(
          (ok) => order.push({ i, ok: ok.map((r) => r.path) }),
          (err) => order.push({ i, err }),
        ),
      ),
    ).then(() => order);
  }, calls);
  assert.deepEqual(
    settled.map((answer) => answer.i),
    calls.map((_, i) => i),
  );
  settled.forEach((answer) => {
    const added = Math.floor(answer.i / 2) + 1;
    if (answer.i % 2 === 1) assert.match(answer.err, /^Could not read folder: /);
    else assert.deepEqual(answer.ok.filter((path) => path.startsWith(under)).sort(), roots.slice(0, added));
  });
});

test('a request head beyond 64 KiB is refused, whatever it carries', async () => {
  const { hostname, port: to } = new URL(origin);
  const filler = `X-Filler: ${'x'.repeat(1000)}\r\n`.repeat(1024);
  const answer = await new Promise((resolve) => {
    let text = '';
    const socket = connect(Number(to), hostname, () =>
      socket.end(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${to}\r\nCookie: ${bridge.cookie}\r\n${filler}\r\n`),
    );
    socket.on('data', (chunk) => (text += chunk));
    socket.on('error', () => {});
    socket.on('close', () => resolve(text));
  });
  assert.doesNotMatch(answer, /^HTTP\/1\.1 200/);
});

// With few descriptors, the connections that have waited longest for their request give way.
test('out of descriptors, idle connections give way to the page', { timeout: 60_000 }, async () => {
  const limited = await startBridge({ dataDir: join(work, 'limited data'), fileLimit: 100 });
  const idle = await openConnections(300, limited.origin);
  const closed = idle.map((socket) => new Promise((resolve) => socket.on('close', resolve)));
  try {
    const served = await Promise.race([
      rawRequest('GET', `${limited.origin}/`, { Cookie: limited.cookie }),
      new Promise((_, reject) => setTimeout(() => reject(new Error('no answer in 4 s')), 4000)),
    ]);
    assert.equal(served.status, 200);
    // The first ones gave way, not the last ones.
    await Promise.race([closed[0], new Promise((_, reject) => setTimeout(() => reject(new Error('the oldest is open')), 1000))]);
    assert.ok(!idle.at(-1).destroyed, 'the newest idle connection was closed');
  } finally {
    idle.forEach((socket) => socket.destroy());
    stopBridge(limited);
  }
});

// The harness's own refusals, made before any route runs, carry the same headers as the routes'.
test('the refusals of requests that cannot be read cannot be framed either', async () => {
  const host = `127.0.0.1:${port()}`;
  const cases = [
    ['bad framing', `POST /invoke HTTP/1.1\r\n${headLines({ Host: host, 'Content-Length': 'x' })}\r\n`, 400],
    ['body beyond the cap', `POST /invoke HTTP/1.1\r\n${headLines({ Host: host, 'Content-Length': 16 * 1024 * 1024 + 1 })}\r\n`, 413],
    ['head beyond the cap', `GET / HTTP/1.1\r\nHost: ${host}\r\nX-Filler: ${'x'.repeat(70 * 1024)}\r\n\r\n`, 431],
  ];
  for (const [label, raw, status] of cases) {
    const answer = await exchange(raw);
    assert.match(answer, new RegExp(`^HTTP/1\\.1 ${status} `), label);
    assert.match(answer, /\r\nX-Frame-Options: DENY\r\n/, label);
    assert.match(answer, /\r\nContent-Security-Policy: frame-ancestors 'none'\r\n/, label);
  }
});

test('the page is never shown inside another page', async () => {
  for (const [method, path] of [
    ['GET', '/'],
    ['GET', '/no/such/place'],
    ['POST', '/invoke'],
  ]) {
    const answer = await rawRequest(method, path, { Origin: origin }, method === 'POST' ? invokeBody('') : undefined);
    assert.equal(answer.headers['x-frame-options'], 'DENY', path);
    assert.equal(answer.headers['content-security-policy'], "frame-ancestors 'none'", path);
  }
  // A page of another port of the same host is the same site, so the browser would send the
  // cookie along with the frame's request.
  const framer = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<title>framer</title><iframe src="${origin}/"></iframe>`);
  });
  await new Promise((resolve) => framer.listen(0, '127.0.0.1', resolve));
  try {
    await page.goto(`http://127.0.0.1:${framer.address().port}/`, { waitUntil: 'load' });
    const framed = page.frames().find((frame) => frame !== page.mainFrame());
    assert.ok(framed);
    assert.equal(await framed.evaluate(() => typeof window.__VELTRIN__), 'undefined');
    assert.notEqual(await framed.evaluate(() => document.title), 'Veltrin');
  } finally {
    framer.close();
  }
});

// Clients of other users, run through setpriv, with all the page's secrets in hand: the
// page, then the given command. Prints both answers.
const exec = promisify(execFile);
const clientScript = `
const { request } = require('node:http');
const [origin, cookie, body] = JSON.parse(process.argv[1]);
const send = (method, path, data) => new Promise((resolve) => {
  const { hostname, port } = new URL(origin);
  const headers = { Cookie: cookie, Origin: origin, 'Content-Type': 'application/json' };
  const req = request({ hostname, port, method, path, headers }, (res) => {
    let text = '';
    res.on('data', (chunk) => (text += chunk));
    res.on('end', () => resolve({ status: res.statusCode, text }));
  });
  req.on('error', (error) => resolve({ status: error.code, text: '' }));
  req.end(data);
});
Promise.all([send('GET', '/'), send('POST', '/invoke', body)]).then((answers) => console.log(JSON.stringify(answers)));
`;

async function clientAnswers(uid, target, cmd, args) {
  const key = JSON.parse(
    (await rawRequest('GET', `${target.origin}/`, { Cookie: target.cookie })).text.match(/const key = ("[^"]*");/)[1],
  );
  const script = ['-e', clientScript, JSON.stringify([target.origin, target.cookie, JSON.stringify({ key, cmd, args })])];
  const run =
    uid === undefined
      ? exec(process.execPath, script)
      : exec('setpriv', ['--reuid', String(uid), '--regid', String(uid), '--clear-groups', process.execPath, ...script]);
  return { key, answers: JSON.parse((await run).stdout) };
}

test("only the harness's own user, or root, is served, even with the cookie, the key and the page's Origin", {
  skip: process.getuid() !== 0 && 'only root can run clients as other users',
}, async () => {
  const NOBODY = 65534;
  const DAEMON = 1;
  const home = mkdtempSync(join(tmpdir(), 'veltrin-e2e-users-'));
  chownSync(home, NOBODY, NOBODY);
  const asNobody = await startBridge({ dataDir: join(home, 'data'), runAs: NOBODY });
  try {
    // On each harness a stranger's client tries to add a folder; then root's (this process)
    // adds another, and its answer lists every folder added.
    const cases = [
      ['run by root', bridge, NOBODY],
      ['run by nobody', asNobody, DAEMON],
    ];
    for (const [label, target, stranger] of cases) {
      const [refusedPath, admittedPath] = ['refused', 'admitted'].map((name) => join(home, `${label} ${name}`));
      [refusedPath, admittedPath].forEach((path) => mkdirSync(path));
      const refused = await clientAnswers(stranger, target, 'add_scan_root', { path: refusedPath });
      for (const answer of refused.answers) {
        assert.equal(answer.status, 403, `${label}: ${answer.text}`);
        assert.ok(!answer.text.includes(refused.key) && !answer.text.includes('"ok"'), `${label}: ${answer.text}`);
      }
      const [served, added] = (await clientAnswers(undefined, target, 'add_scan_root', { path: admittedPath })).answers;
      assert.equal(served.status, 200, label);
      const roots = JSON.parse(added.text).ok.map((root) => root.path);
      assert.ok(roots.includes(admittedPath), `${label}: ${added.text}`);
      assert.ok(!roots.includes(refusedPath), `${label}: ${added.text}`);
    }
  } finally {
    stopBridge(asNobody);
    rmSync(home, { recursive: true, force: true });
  }
});

// Another user's client that sends a whole invocation and closes at once, while the harness
// is busy with two hundred other heads finished together: once closed, its socket lingers
// with no owner, and that names no one.
const closingClientScript = `
const { connect } = require('node:net');
const [port, cookie, key, rounds] = JSON.parse(process.argv[1]);
const host = '127.0.0.1:' + port;
const lines = 'Host: ' + host + '\\r\\nOrigin: http://' + host + '\\r\\nCookie: ' + cookie + '\\r\\n';
const open = (address) => new Promise((resolve, reject) => {
  const socket = connect({ host: address, port }, () => resolve(socket));
  socket.once('error', reject);
});
async function round([address, path]) {
  const busy = await Promise.all(Array.from({ length: 200 }, () => open(address)));
  const answers = busy.map((socket) => new Promise((resolve) => {
    let text = '';
    socket.on('error', () => {});
    socket.on('data', (chunk) => (text += chunk));
    socket.on('close', () => resolve(text));
  }));
  busy.forEach((socket) => socket.write('GET / HTTP/1.1\\r\\n' + lines));
  busy.forEach((socket) => socket.write('\\r\\n'));
  const last = await open(address);
  last.on('error', () => {});
  const body = JSON.stringify({ key, cmd: 'add_scan_root', args: { path } });
  const head = 'POST /invoke HTTP/1.1\\r\\n' + lines + 'Content-Type: application/json\\r\\nContent-Length: ' +
    Buffer.byteLength(body) + '\\r\\n\\r\\n';
  last.write(head + body, () => last.destroy());
  return (await Promise.all(answers))[0];
}
(async () => {
  const first = [];
  for (const r of rounds) first.push(await round(r));
  console.log(JSON.stringify(first));
})();
`;

test("another user's invocation sent and closed at once runs nothing, however busy the harness is", {
  skip: process.getuid() !== 0 && 'only root can run clients as other users',
}, async () => {
  const NOBODY = 65534;
  const key = await pageKey();
  const home = mkdtempSync(join(tmpdir(), 'veltrin-e2e-closing-'));
  try {
    const rounds = ['127.0.0.1', '::ffff:127.0.0.1'].flatMap((address, a) =>
      [0, 1, 2].map((i) => [address, join(home, `stranger ${a} ${i}`)]),
    );
    rounds.forEach(([, path]) => mkdirSync(path));
    const script = ['-e', closingClientScript, JSON.stringify([Number(port()), bridge.cookie, key, rounds])];
    const run = await exec('setpriv', ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups',
      process.execPath, ...script]);
    // The busy ones were refused as another user's, with answers no page can frame.
    for (const answer of JSON.parse(run.stdout)) {
      assert.match(answer, /^HTTP\/1\.1 403 Forbidden\r\n/);
      assert.match(answer, /\r\nX-Frame-Options: DENY\r\n/);
      assert.match(answer, /\r\nContent-Security-Policy: frame-ancestors 'none'\r\n/);
      assert.match(answer, /veltrin-bridge answers only its own user$/);
    }
    // Each closed invocation was read before the last of its round's answers went out.
    const listed = await rawRequest('POST', '/invoke', { Origin: origin }, invokeBody(key));
    const roots = JSON.parse(listed.text).ok.map((root) => root.path);
    assert.deepEqual(roots.filter((root) => root.startsWith(home)), []);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

// Another user's clients that send a head and connect again as soon as they are refused:
// each refusal leaves a closed socket behind, and the owner's page is answered as at once
// as beside idle connections.
const churnScript = `
const { connect } = require('node:net');
const [port, count] = JSON.parse(process.argv[1]);
const one = () => {
  const socket = connect(port, '127.0.0.1', () => socket.write('GET / HTTP/1.1\\r\\nHost: 127.0.0.1:' + port + '\\r\\n\\r\\n'));
  socket.on('error', () => {});
  socket.on('data', () => {});
  socket.on('close', () => setImmediate(one));
};
for (let i = 0; i < count; i += 1) one();
setInterval(() => {}, 1000);
`;

test("another user's clients connecting again and again leave the page answered at once", {
  skip: process.getuid() !== 0 && 'only root can run clients as other users',
  timeout: 60_000,
}, async (t) => {
  const NOBODY = 65534;
  const churn = spawn('setpriv', ['--reuid', String(NOBODY), '--regid', String(NOBODY), '--clear-groups',
    process.execPath, '-e', churnScript, JSON.stringify([Number(port()), 300])], { stdio: 'ignore' });
  try {
    // Long enough for the refused ones to have left thousands of closed sockets.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const took = [];
    for (let i = 0; i < 5; i += 1) {
      const started = performance.now();
      const served = await rawRequest('GET', '/');
      took.push(performance.now() - started);
      assert.equal(served.status, 200);
    }
    const shown = took.map((ms) => ms.toFixed(0)).join(', ');
    t.diagnostic(`GET / beside 300 refused clients connecting again: ${shown} ms`);
    assert.ok(Math.max(...took) < 1000, `GET / took ${shown} ms`);
  } finally {
    churn.kill();
  }
});

test('a chunked body that does not arrive whole runs nothing', async () => {
  const key = await pageKey();
  const host = `127.0.0.1:${port()}`;
  const head = `POST /invoke HTTP/1.1\r\n${headLines({ Host: host, Origin: `http://${host}`, 'Transfer-Encoding': 'chunked' })}\r\n`;
  const firstChunk = (path) => {
    const body = Buffer.from(JSON.stringify({ key, cmd: 'add_scan_root', args: { path } }));
    return `${body.length.toString(16)}\r\n${body}\r\n`;
  };
  const cases = [
    ['garbage after the chunk', 'zz\r\n', false],
    ['garbage in place of the chunk end', null, false],
    ['the end of input after the chunk', '', true],
    ['a trailer', '0\r\nX-Trailer: 1\r\n\r\n', false],
  ];
  const paths = [];
  for (const [label, after, end] of cases) {
    const path = join(work, 'broken', label);
    mkdirSync(path, { recursive: true });
    paths.push(path);
    const chunk = firstChunk(path);
    const raw = head + (after === null ? `${chunk.slice(0, -2)}XX` : chunk + after);
    const answer = await exchange(raw, { end });
    assert.match(answer, /^HTTP\/1\.1 400 /, label);
    assert.ok(!answer.includes('"ok"'), `${label}: ${answer}`);
  }
  const listed = await rawRequest('POST', '/invoke', { Origin: `http://${host}` }, invokeBody(key));
  const roots = JSON.parse(listed.text).ok.map((root) => root.path);
  assert.deepEqual(roots.filter((root) => paths.includes(root)), []);
  // The same chunk with its proper end does run: the cases above differ only in how they end.
  const whole = join(work, 'broken', 'whole');
  mkdirSync(whole);
  const answer = await exchange(`${head}${firstChunk(whole)}0\r\n\r\n`);
  assert.match(answer, /^HTTP\/1\.1 200 /);
  assert.ok(answer.includes(JSON.stringify(whole)), answer);
});

test("any status but 200 rejects the page's call with a text that says so", async () => {
  await page.goto(`${origin}/`);
  const cases = [
    [400, 'application/json', '{"ok":[]}', /^veltrin-bridge answered HTTP 400 Bad Request$/],
    [403, 'text/plain', 'not yours', /^veltrin-bridge answered HTTP 403 Forbidden: not yours$/],
    [500, 'text/plain', '', /^veltrin-bridge answered HTTP 500 Internal Server Error$/],
  ];
  try {
    for (const [status, contentType, body, expected] of cases) {
      await page.route('**/invoke', (route) => route.fulfill({ status, contentType, body }));
      const answer = await invoke('list_scan_roots');
      assert.equal(typeof answer.err, 'string', `${status}: ${JSON.stringify(answer)}`);
      assert.match(answer.err, expected);
      await page.unroute('**/invoke');
    }
  } finally {
    await page.unroute('**/invoke');
  }
  assert.ok(Array.isArray((await invoke('list_scan_roots')).ok));
});
