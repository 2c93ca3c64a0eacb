// The launcher-update check through the real back end against the local test service, which
// publishes a newer signed release: the page must show the required-update dialog from it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, harnessMissing } from './support/backend.mjs';

test.skip(Boolean(harnessMissing), harnessMissing ?? '');

const buildDir = process.env.VELMORAN_BUILD_DIR || path.resolve('build');

// Starts velmoran-test-service on a free port and resolves with its settings lines.
function startService(root, extraArgs) {
  const child = spawn(path.join(buildDir, 'tools', 'velmoran-test-service'), ['--root', root, '--port', '0', '--lifetime', '300', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const settings = new Promise((resolve, reject) => {
    const values = {};
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the test service ended early (${code})`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const cut = line.indexOf('=');
      if (cut > 0) values[line.slice(0, cut)] = line.slice(cut + 1).replace(/^'(.*)'$/, '$1');
      if (values.VELMORAN_UPDATE_PUBLIC_KEY) resolve(values);
    });
  });
  return { child, settings };
}

test('a newer signed release on the service shows the required-update dialog', async ({ backend, page }) => {
  const root = fs.mkdtempSync(path.join(backend.scratch, 'service-'));
  const service = startService(root, ['--launcher-version', '1.0.26']);
  try {
    backend.extraEnv = await service.settings;
    await backend.open();
    await expect(page.locator('#launcher-update-modal')).toBeVisible();
    await expect(page.locator('#launcher-update-modal-title')).toHaveText('Launcher Update Required');
    await expect(page.locator('#launcher-update-modal-message')).toHaveText('A new update is available.');
    await expect(page.locator('#launcher-update-modal-button')).toHaveText('Update Launcher');
    await expect(page.locator('#btn-launcher-update')).toHaveText('Update Launcher');
    await backend.settled();
    expect(backend.callsOf('check_launcher_update').map((call) => call.answer)).toEqual([
      {
        ok: {
          available: true,
          currentVersion: '1.0.25',
          version: '1.0.26',
          notes: 'Faster start-up and a clearer update dialog.',
          pubDate: '2026-01-15 9:30:00.0 +00:00:00',
        },
      },
    ]);
    // PLAY is held back until the launcher is updated.
    await expect(page.locator('#btn-play')).toBeDisabled();
  } finally {
    service.child.kill();
  }
});
