// A stand-in on 127.0.0.1 for the window tests: the AI service, which proposes to stash
// one named file, and another site's page.
// Usage: node stand_in_site.mjs PORT-FILE LOG STASH-NAME [HOLD-FILE]
// Writes its port to PORT-FILE once it listens and appends "METHOD PATH" of each request to
// LOG. With HOLD-FILE, the AI answers wait until that file exists (two minutes at most);
// "answered PATH" is appended to LOG as each goes out, "gave up PATH" when the client left first.
import { appendFileSync, existsSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';

const [portFile, log, stashName, holdFile] = process.argv.slice(2);

const released = () =>
  new Promise((resolve) => {
    const until = Date.now() + 120_000;
    const poll = () => (existsSync(holdFile) || Date.now() > until ? resolve() : setTimeout(poll, 100));
    poll();
  });

const server = createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => (body += chunk));
  req.on('end', async () => {
    appendFileSync(log, `${req.method} ${req.url}\n`);
    if (holdFile && req.url.includes('/ai/')) {
      let gaveUp = false;
      res.on('close', () => {
        if (!res.writableFinished) {
          gaveUp = true;
          appendFileSync(log, `gave up ${req.url}\n`);
        }
      });
      await released();
      if (gaveUp) return;
      appendFileSync(log, `answered ${req.url}\n`);
    }
    const json = (value) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.url.endsWith('/ai/search/interpret')) return json({ keywords: null, extensions: [], rough_time: null });
    if (req.url.endsWith('/ai/organization/suggestions')) {
      const file = JSON.parse(body).files.find((f) => f.name === stashName);
      const suggestions = file
        ? [
            {
              kind: 'Tidy',
              action: 'stash',
              title: 'Stash the old draft',
              reason: 'A newer copy exists.',
              suggested_name: null,
              suggested_folder: null,
              warning: null,
              file_indices: [file.index],
            },
          ]
        : [];
      return json({ suggestions });
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>Elsewhere</title><h1>Another site</h1>');
  });
});

// Another process may have taken every local port for a moment: try again a few times.
let tries = 0;
server.on('error', (error) => {
  tries += 1;
  if (error.code !== 'EADDRINUSE' || tries >= 5) throw error;
  setTimeout(() => server.listen(0, '127.0.0.1'), 200 * tries);
});
server.on('listening', () => {
  writeFileSync(`${portFile}.part`, String(server.address().port));
  renameSync(`${portFile}.part`, portFile);
});
server.listen(0, '127.0.0.1');
