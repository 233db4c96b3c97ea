// Shared by the browser tests and the page benchmark: a free loopback port, veltrin-bridge,
// the built page served without the bridge, Debian's chromium, and what a failed case leaves
// behind (the page's console and bridge calls, and a screenshot).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, get } from 'node:http';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { dirname, extname, join } from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
export const { chromium } = require('playwright-core');


export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The cookie of every bridge started here, and every browser launched here: each browser
// presents each cookie, as if it had opened the address the bridge printed.
const admitted = [];
const browsers = new Set();

// Starts veltrin-bridge on a free port, as the user runAs (a uid) when given, with at most
// fileLimit descriptors when given; resolves with the process, the page's origin and the
// one-time address it printed (entry). Unless claim is false, that address is spent here for
// the cookie (name=value) that browsers launched here present.
export async function startBridge({ dataDir, pickFolder, env = {}, runAs, fileLimit, claim = true }) {
  const harness = process.env.VELTRIN_BRIDGE;
  assert.ok(harness, 'VELTRIN_BRIDGE must name the veltrin-bridge executable');
  const port = await freePort();
  const args = ['--data-dir', dataDir, '--port', String(port)];
  if (pickFolder) args.push('--pick-folder', pickFolder);
  const limited = fileLimit === undefined ? [harness, ...args] : ['prlimit', `--nofile=${fileLimit}`, harness, ...args];
  const [command, ...argv] =
    runAs === undefined
      ? limited
      : ['setpriv', '--reuid', String(runAs), '--regid', String(runAs), '--clear-groups', ...limited];
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const entry = await new Promise((resolve, reject) => {
    let printed = '';
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`veltrin-bridge exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      printed += chunk;
      const line = printed.match(/^veltrin-bridge: (http:\/\/127\.0\.0\.1:\d+\/\S*)$/m);
      if (line) resolve(line[1]);
    });
  });
  const origin = `http://127.0.0.1:${port}`;
  if (!claim) return { child, origin, entry };
  const cookie = await claimEntry(entry);
  const [name, value] = cookie.split(/=(.*)/s);
  const admits = { name, value, url: origin, httpOnly: true, sameSite: 'Strict' };
  admitted.push(admits);
  await Promise.all([...browsers].map((browser) => browser.addCookies([admits])));
  return { child, origin, entry, cookie };
}

// Spends a bridge's one-time address; resolves with the cookie it sets, as name=value.
function claimEntry(entry) {
  return new Promise((resolve, reject) => {
    get(entry, (res) => {
      res.resume();
      const cookie = res.headers['set-cookie']?.[0]?.split(';')[0];
      if (res.statusCode === 303 && cookie) resolve(cookie);
      else reject(new Error(`veltrin-bridge answered its own address with ${res.statusCode}`));
    }).on('error', reject);
  });
}

export function stopBridge(bridge) {
  bridge?.child.removeAllListeners('exit');
  bridge?.child.kill();
}

export async function launchChromium(work) {
  const browser = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  browsers.add(browser);
  browser.on('close', () => browsers.delete(browser));
  await browser.addCookies(admitted);
  return browser;
}

// Serves the build in dist/ as a plain web server would; resolves with the server and origin.
export async function serveDist(dist) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = createHttpServer((req, res) => {
    const file = join(dist, req.url === '/' ? 'index.html' : req.url.split('?')[0]);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// A stand-in gdbus in `bin` that appends the arguments of each call to `log`.
export function standInGdbus(bin, log) {
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, 'gdbus'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  chmodSync(join(bin, 'gdbus'), 0o755);
}

// What the stand-in gdbus recorded; the reveal does not wait for it, so this does.
export async function gdbusCalls(page, log) {
  for (let i = 0; i < 100 && !existsSync(log); i += 1) await page.waitForTimeout(50);
  return readFileSync(log, 'utf8');
}

// What a page writes to its console, the errors it throws, the requests that fail and each
// bridge command it calls with how long its answer took, one line each with the milliseconds
// since recording began; for the evidence of a failed case. Only a command's name is noted:
// the request also carries the bridge's key.
export function recordPage(page) {
  const lines = [];
  const begun = Date.now();
  const note = (text) => lines.push(`${String(Date.now() - begun).padStart(6)} ms ${text}`);
  const sent = new Map();
  const command = (request) => {
    if (!request.url().endsWith('/invoke')) return null;
    try {
      return String(JSON.parse(request.postData() ?? '{}').cmd);
    } catch {
      return '(unreadable)';
    }
  };
  page.on('console', (message) => note(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => note(`page error: ${error.stack ?? error.message}`));
  page.on('request', (request) => {
    const cmd = command(request);
    if (cmd === null) return;
    sent.set(request, Date.now());
    note(`invoke ${cmd}`);
  });
  page.on('requestfinished', async (request) => {
    const cmd = command(request);
    if (cmd === null) return;
    const status = (await request.response().catch(() => null))?.status() ?? 'no response';
    note(`invoke ${cmd} answered ${status} after ${Date.now() - sent.get(request)} ms`);
  });
  page.on('requestfailed', (request) =>
    note(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText ?? ''}`),
  );
  return lines;
}

// Where the evidence of the case `name` goes in `folder`: its console text and its screenshot.
export function evidenceFiles(folder, name) {
  const stem = join(folder, name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 100));
  return { consoleFile: `${stem}.console.txt`, screenshotFile: `${stem}.png` };
}

// Writes the console lines and a screenshot of the page into `files`; resolves with what it
// wrote, and why the rest is missing. Never throws, so the case's own failure is reported.
export async function keepEvidence(page, lines, files) {
  const kept = [];
  try {
    mkdirSync(dirname(files.consoleFile), { recursive: true });
    writeFileSync(files.consoleFile, lines.length ? `${lines.join('\n')}\n` : '(the page wrote nothing)\n');
    kept.push(files.consoleFile);
    if (!page || page.isClosed()) throw new Error('no open page');
    await page.screenshot({ path: files.screenshotFile, fullPage: true, timeout: 10000 });
    kept.push(files.screenshotFile);
  } catch (error) {
    kept.push(`not all kept: ${error.message}`);
  }
  return kept;
}
