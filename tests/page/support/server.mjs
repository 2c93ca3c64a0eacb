// A tiny static server for web/ on the loopback interface.
import { expect } from '@playwright/test';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../../web');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

export function startServer() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = normalize(join(webRoot, path === '/' ? '/index.html' : path));
    if (!file.startsWith(webRoot + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveServer({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

// The worker-wide loopback server, as a Playwright fixture.
export const serverFixture = [
  async ({}, use) => {
    const server = await startServer();
    await use(server);
    await server.close();
  },
  { scope: 'worker' },
];

// Aborts every request that leaves the program's own files and returns the list of them, so a
// test can prove the page reached nothing outside.
export async function blockOutsideRequests(page, server) {
  const outside = [];
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(`${server.url}/`)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  return outside;
}

// Resolves once the page's script has set the page up: the tooltips are attached in the same
// turn as the start-up begins, the last binding before it. (The document alone already shows
// the start-up's waiting state.)
export async function pageSetUp(page) {
  await expect
    .poll(() => page.locator('#btn-launcher-update').evaluate((button) => Boolean(button._tippy)), {
      message: 'the page to set itself up',
    })
    .toBe(true);
}
