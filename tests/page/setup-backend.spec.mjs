// The setup dialog through the real back end against the local test service and copies of the
// service's own client: the inspection, the extra-file choice and the setup options.
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, requireHarness } from './support/backend.mjs';
import { withTestService, copyHostedClient } from './support/service.mjs';

requireHarness();

const status = (page) => page.locator('#prompt-game-directory-status');
const health = (page) => page.locator('#setup-health');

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
  await withTestService(backend, async (root) => {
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
  await withTestService(backend, async () => {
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

// The final step ends with the update check in the same action: the main bar shows the action's
// success, the check found the folder up to date, and no final-check failure showed.
async function expectSetUpAndCurrent(backend, page, success, target) {
  await expect(page.locator('#update-status-label')).toHaveText(success);
  await backend.settled();
  await expect(page.locator('#update-status-label')).toHaveClass(/up-to-date/);
  await expect(page.locator('#error-modal')).toBeHidden();
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  const checks = backend.callsOf('check_for_updates');
  expect(checks.length).toBe(1);
  expect(checks[0].answer.ok).toMatchObject({ upToDate: true, restoreNeeded: false, updateAvailable: false, filesToDownload: [] });
  const prepared = backend.callsOf('prepare_game_directory');
  expect(prepared.length).toBe(1);
  expect(prepared[0].answer.ok.gameDirectory).toBe(target);
  expect(JSON.parse(backend.readSettings()).gameDirectory).toBe(target);
  expect(fs.existsSync(path.join(target, '.velmoran-setup-incomplete'))).toBe(false);
}

// Every hosted file, as the folder must hold it after a setup: the game files with the hosted
// update laid over them.
function expectHostedClient(root, folder) {
  const wanted = new Map();
  for (const section of ['game-files', 'updates']) {
    const hosted = path.join(root, 'launcher', section);
    for (const relative of fs.readdirSync(hosted, { recursive: true })) {
      const source = path.join(hosted, relative);
      if (fs.statSync(source).isFile()) wanted.set(relative, source);
    }
  }
  for (const [relative, source] of wanted) {
    expect(fs.readFileSync(path.join(folder, relative)).equals(fs.readFileSync(source)), relative).toBe(true);
  }
}

test('an adopted copy whose extra files are saved is configured and found up to date', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    fs.writeFileSync(path.join(folder, 'Data', 'patch-z.MPQ'), 'y');
    await openSetupDialog(backend, page);
    await checkFolder(page, 'existing', folder);
    await expect(status(page)).toHaveText('Resolve the extra files to continue.');
    await page.locator('#btn-move-setup-extras').click();
    await expect(status(page)).toHaveText(/^Extra files resolved\. /);
    await expect(page.locator('#btn-setup-complete')).toBeVisible();
    await expect(page.locator('#btn-setup-complete')).toHaveText('Continue');
    await page.locator('#btn-setup-complete').click();
    await expectSetUpAndCurrent(backend, page, 'Existing client configured', folder);
    expect(fs.readFileSync(path.join(folder, '_savedData', 'Data', 'patch-z.MPQ'), 'utf8')).toBe('y');
    expect(backend.callsOf('prepare_game_directory')[0].args).toMatchObject({ mode: 'existing', gameDirectory: folder, cloneDestination: null });
    const phases = backend.events.filter((event) => event.event === 'setup-phase').map((event) => event.payload.phase);
    expect(phases).toEqual(['verifying', 'verifying']);
  });
});

test('deleting the extra files asks first, removes them for good, and the copy is then configured', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    fs.writeFileSync(path.join(folder, 'evil.dll'), 'x');
    await openSetupDialog(backend, page);
    await checkFolder(page, 'existing', folder);
    await expect(status(page)).toHaveText('Resolve the extra files to continue.');

    backend.confirmAnswer = false;
    await page.locator('#btn-delete-setup-extras').click();
    await expect.poll(() => backend.confirmations.length).toBe(1);
    expect(JSON.stringify(backend.confirmations[0])).toContain('Permanently delete 1 unexpected DLL/MPQ files from this game folder?');
    await backend.settled();
    expect(backend.callsOf('resolve_setup_extras')).toEqual([]);
    expect(fs.existsSync(path.join(folder, 'evil.dll'))).toBe(true);

    backend.confirmAnswer = true;
    await page.locator('#btn-delete-setup-extras').click();
    await expect(status(page)).toHaveText(/^Deleted /);
    await expect(page.locator('#btn-setup-complete')).toBeVisible();
    await expect(page.locator('#btn-setup-complete')).toHaveText('Continue');
    expect(backend.callsOf('resolve_setup_extras').map((call) => call.args.action)).toEqual(['delete']);
    expect(fs.existsSync(path.join(folder, 'evil.dll'))).toBe(false);
    expect(fs.existsSync(path.join(folder, '_savedData'))).toBe(false);
    await page.locator('#btn-setup-complete').click();
    await expectSetUpAndCurrent(backend, page, 'Existing client configured', folder);
  });
});

test('a copy with a damaged and a missing stock file is repaired from the service, then configured', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    fs.writeFileSync(path.join(folder, 'Data', 'expansion4.MPQ'), 'damaged');
    fs.rmSync(path.join(folder, 'Data', 'enUS', 'speech-enUS.MPQ'));
    await openSetupDialog(backend, page);
    await checkFolder(page, 'existing', folder);
    await expect(status(page)).toHaveText('Repair the game files before continuing.');
    await expect(health(page)).toContainText('2 game files are missing or differ from the hosted client. Repair these files before continuing.');
    await expect(page.locator('#btn-setup-complete')).toHaveText('Repair game files');
    await page.locator('#btn-setup-complete').click();

    // The dialog comes back after the repair and offers the final step.
    await expect(page.locator('#game-directory-modal')).toBeVisible();
    await expect(status(page)).toHaveText('Stock client files repaired. Continue to configure the installation.');
    const repairs = backend.callsOf('repair_setup_stock');
    expect(repairs.map((call) => call.args.gameDirectory)).toEqual([folder]);
    expect(repairs[0].answer.ok.repairFiles).toEqual([]);
    expectHostedClient(root, folder);
    expect(backend.callsOf('prepare_game_directory')).toEqual([]);

    await expect(page.locator('#btn-setup-complete')).toBeVisible();
    await expect(page.locator('#btn-setup-complete')).toHaveText('Continue');
    await page.locator('#btn-setup-complete').click();
    await expectSetUpAndCurrent(backend, page, 'Existing client configured', folder);
  });
});

test('a clone of a copy goes to a folder under the parent chosen in the picker and is configured there', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const source = copyHostedClient(root, path.join(backend.gameDir, 'Source'));
    const before = fs.readdirSync(source, { recursive: true }).sort();
    await openSetupDialog(backend, page);
    await page.locator('[data-setup-mode="clone"]').click();
    backend.folderChoice = source;
    await page.locator('#btn-browse-prompt-game-directory').click();
    await expect(status(page)).toHaveText('Clone source check complete');
    const suggested = backend.callsOf('inspect_setup_directory')[0].answer.ok.cloneDestination;
    expect(suggested).toBeTruthy();
    await expect(page.locator('#setup-clone-destination')).toHaveValue(suggested);

    const parent = path.join(backend.gameDir, 'Clones');
    fs.mkdirSync(parent);
    backend.folderChoice = parent;
    await page.locator('#btn-browse-clone-destination').click();
    const target = path.join(parent, path.basename(suggested.replaceAll('\\', '/')));
    await expect(page.locator('#setup-clone-destination')).toHaveValue(target);
    await expect(page.locator('#btn-setup-complete')).toHaveText('Clone and configure');
    await page.locator('#btn-setup-complete').click();
    await expectSetUpAndCurrent(backend, page, 'Clone ready', target);

    expectHostedClient(root, target);
    expect(fs.readdirSync(source, { recursive: true }).sort()).toEqual(before);
    expect(backend.callsOf('prepare_game_directory')[0].args).toMatchObject({ mode: 'clone', gameDirectory: source, cloneDestination: target });
    const phases = backend.events.filter((event) => event.event === 'setup-phase').map((event) => event.payload.phase);
    expect(phases[0]).toBe('copying');
    expect(phases.at(-1)).toBe('verifying');
  });
});

test('a new client is downloaded into its folder under the chosen location and configured there', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const parent = path.join(backend.gameDir, 'Games');
    fs.mkdirSync(parent);
    await openSetupDialog(backend, page);
    await page.locator('[data-setup-mode="new"]').click();
    // The test client is a few MB: far below the tenth of a GiB from which the size reads in GiB.
    await expect(status(page)).toHaveText(/^Download size: \d+\.\d{2} MB\.$/);
    backend.folderChoice = parent;
    await page.locator('#btn-browse-setup-destination').click();
    await expect(page.locator('#setup-destination-parent')).toHaveValue(parent);
    await expect(page.locator('#btn-setup-complete')).toHaveText('Download and configure');
    await page.locator('#btn-setup-complete').click();
    const target = path.join(parent, 'English Client - MoP 5.4.8 (18414)');
    await expectSetUpAndCurrent(backend, page, 'New enUS client installed', target);

    expectHostedClient(root, target);
    const id = backend.callsOf('prepare_game_directory')[0].args.operationId;
    const phases = backend.events.filter((event) => event.event === 'setup-phase' && event.payload.operationId === id).map((event) => event.payload.phase);
    expect(phases).toEqual(['stock', 'verifying', 'updates', 'verifying']);
    expect(backend.events.some((event) => event.event === 'download-progress' && event.payload.operationId === id)).toBe(true);
  });
});
