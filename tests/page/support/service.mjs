// The local test service for page flows through the real back end: started on a free port in a
// folder of the test's own, it hosts its stand-in client and prints the settings the harness needs.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import path from 'node:path';
import { TEST_BOUND_MS } from './bounds.mjs';

const buildDir = process.env.VELMORAN_BUILD_DIR || path.resolve('build');

// Resolves with {child, settings}: the VELMORAN_... lines as an object.
export async function startTestService(root, extraArgs = []) {
  // The service ends on its own a while after the longest test could have ended, should the
  // runner be killed before it stops the service.
  const lifetime = String(Math.ceil(TEST_BOUND_MS / 1000) + 60);
  const child = spawn(path.join(buildDir, 'tools', 'velmoran-test-service'), ['--root', root, '--port', '0', '--lifetime', lifetime, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const settings = await new Promise((resolve, reject) => {
    const values = {};
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the test service ended early (${code})`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const cut = line.indexOf('=');
      if (cut > 0) values[line.slice(0, cut)] = line.slice(cut + 1).replace(/^'(.*)'$/, '$1');
      // The update key is the last of the lines.
      if (values.VELMORAN_UPDATE_PUBLIC_KEY) resolve(values);
    });
  });
  return { child, settings };
}

// Runs `run(root)` with the service started in a fresh folder of the back end's scratch folder and
// its settings in the harness's environment; the service is stopped however `run` ends.
export async function withTestService(backend, run, extraArgs = []) {
  const root = fs.mkdtempSync(path.join(backend.scratch, 'service-'));
  const service = await startTestService(root, extraArgs);
  try {
    backend.extraEnv = service.settings;
    return await run(root);
  } finally {
    service.child.kill();
  }
}

// A player's copy of the service's own client: its game files with the hosted update laid over them.
export function copyHostedClient(root, folder) {
  fs.cpSync(path.join(root, 'launcher', 'game-files'), folder, { recursive: true });
  fs.cpSync(path.join(root, 'launcher', 'updates'), folder, { recursive: true, force: true });
  return folder;
}
