// Shared by the browser tests and the page benchmark: a free loopback port, veltrin-bridge,
// the built page served without the bridge, and Debian's chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { extname, join } from 'node:path';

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

// Starts veltrin-bridge on a free port, as the user runAs (a uid) when given; resolves with
// the process and the page's origin.
export async function startBridge({ dataDir, pickFolder, env = {}, runAs }) {
  const harness = process.env.VELTRIN_BRIDGE;
  assert.ok(harness, 'VELTRIN_BRIDGE must name the veltrin-bridge executable');
  const port = await freePort();
  const args = ['--data-dir', dataDir, '--port', String(port)];
  if (pickFolder) args.push('--pick-folder', pickFolder);
  const [command, argv] =
    runAs === undefined
      ? [harness, args]
      : ['setpriv', ['--reuid', String(runAs), '--regid', String(runAs), '--clear-groups', harness, ...args]];
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`veltrin-bridge exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      if (String(chunk).includes('http://127.0.0.1:')) resolve();
    });
  });
  return { child, origin: `http://127.0.0.1:${port}` };
}

export function stopBridge(bridge) {
  bridge?.child.removeAllListeners('exit');
  bridge?.child.kill();
}

export function launchChromium(work) {
  return chromium.launchPersistentContext(join(work, 'profile'), {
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
