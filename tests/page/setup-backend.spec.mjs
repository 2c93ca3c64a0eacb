// The setup dialog through the real back end against the local test service and copies of the
// service's own client: the inspection, the extra-file choice and the setup options.
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, harnessMissing } from './support/backend.mjs';
import { startTestService, copyHostedClient } from './support/service.mjs';

test.skip(Boolean(harnessMissing), harnessMissing ?? '');

const status = (page) => page.locator('#prompt-game-directory-status');
const health = (page) => page.locator('#setup-health');

async function withService(backend, run) {
  const root = fs.mkdtempSync(path.join(backend.scratch, 'service-'));
  const service = await startTestService(root);
  try {
    backend.extraEnv = service.settings;
    await run(root);
  } finally {
    service.child.kill();
  }
}

async function openSetupDialog(backend, page) {
  await backend.open();
  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
}

async function checkFolder(page, mode, folder) {
  await page.locator(`[data-setup-mode="${mode}"]`).click();
  await page.locator('#prompt-game-directory').fill(folder);
  await page.locator('#prompt-game-directory').press('Enter');
}

test('a copy with extra files is checked, and its extra files are saved into _savedData', async ({ backend, page }) => {
  await withService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    fs.writeFileSync(path.join(folder, 'evil.dll'), 'x');
    fs.writeFileSync(path.join(folder, 'Data', 'patch-z.MPQ'), 'y');
    await openSetupDialog(backend, page);
    await checkFolder(page, 'existing', folder);
    await expect(status(page)).toHaveText('Resolve the extra files to continue.');
    await expect(health(page)).toContainText('Detected Locale: enUS');
    await expect(health(page)).toContainText('Move or delete these extra MPQ/DLL files before continuing:\n• Data\\patch-z.MPQ\n• evil.dll');
    await page.locator('#btn-move-setup-extras').click();
    const saved = path.join(folder, '_savedData');
    await expect(status(page)).toHaveText(`Extra files resolved. Saved files moved to: ${saved}`);
    expect(fs.readFileSync(path.join(saved, 'evil.dll'), 'utf8')).toBe('x');
    expect(fs.existsSync(path.join(folder, 'evil.dll'))).toBe(false);
    await expect(page.locator('#btn-setup-complete')).toHaveText('Continue');
    await backend.settled();
    expect(backend.callsOf('resolve_setup_extras').map((call) => call.args.action)).toEqual(['move']);
  });
});

test('a folder that is not a client is refused and left alone', async ({ backend, page }) => {
  await withService(backend, async () => {
    const folder = path.join(backend.gameDir, 'Documents');
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'keep.dll'), 'mine');
    await openSetupDialog(backend, page);
    await checkFolder(page, 'existing', folder);
    await expect(status(page)).toHaveText('Installation check failed: Choose a 5.4.8 folder with a Data directory.');
    expect(fs.readdirSync(folder)).toEqual(['keep.dll']);
    await backend.settled();
  });
});
