// Whole flows of the page against the real back end (the command harness): what the page sends
// must decode, what the back end answers must render, and the files it writes must be exact.
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, buildClient, requireHarness, launcherVersion } from './support/backend.mjs';
import { openSettingsDialog } from './support/dialogs.mjs';

requireHarness();

const READY = '5.4.8 client ready · Velmoran.exe';
const DEFAULT_SETTINGS_FILE = '{\n  "gameDirectory": null,\n  "clearCacheOnLaunch": false,\n  "downloadSpeedLimitMbps": 0.0\n}';

function settingsFileText(gameDirectory, clearCacheOnLaunch, limitText) {
  return `{\n  "gameDirectory": ${JSON.stringify(gameDirectory)},\n  "clearCacheOnLaunch": ${clearCacheOnLaunch},\n  "downloadSpeedLimitMbps": ${limitText}\n}`;
}

// A ready enUS client stored as the game folder; the page's automatic update check at start then
// fails, because no service answers the harness, and its dialog is closed.
async function openWithReadyClient(backend, page) {
  buildClient(backend.gameDir);
  backend.storeGameDirectory(backend.gameDir);
  await backend.open();
  await expect(page.locator('#error-modal-title')).toHaveText('Update check failed');
  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
  await backend.settled();
}


test('with no settings the page asks for a game folder and start-up writes nothing', async ({ backend, page }) => {
  await backend.open();
  await expect(page.locator('#btn-play .play-btn-label')).toHaveText('CONFIGURE');
  await expect(page.locator('#btn-play')).toHaveClass(/play-btn--configure/);
  await expect(page.locator('#update-status-label')).toHaveText('Choose a game folder');
  await expect(page.locator('#btn-check-updates')).toBeDisabled();
  await expect(page.locator('#setting-game-directory-status')).toHaveText('Select your 5.4.8 game directory');
  await backend.settled();
  expect(backend.callsOf('load_launcher_settings').map((call) => call.answer)).toEqual([
    { ok: { gameDirectory: null, clearCacheOnLaunch: false, downloadSpeedLimitMbps: 0 } },
  ]);
  expect(backend.callsOf('check_for_updates')).toEqual([]);
  expect(backend.dataDirEntries()).toEqual([]);

  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(page.locator('#game-directory-modal-title')).toHaveText('Set Up Game Client');
  await backend.settled();
  expect(backend.dataDirEntries()).toEqual([]);
});

const FOLDER_CASES = [
  { name: 'a complete enUS client is ready', build: (folder) => buildClient(folder), message: READY, tone: 'settings-status-success' },
  {
    name: 'a frFR client is refused',
    build: (folder) => buildClient(folder, 'frFR'),
    message: 'This launcher currently supports enUS clients only. Select an enUS 5.4.8 client.',
    tone: 'settings-status-error',
    label: 'Invalid game directory',
  },
  {
    name: 'a folder that is gone',
    build: (folder) => fs.rmSync(folder, { recursive: true }),
    message: 'Selected game directory no longer exists.',
    tone: 'settings-status-error',
    label: 'Game folder missing',
  },
];
for (const item of FOLDER_CASES) {
  test(`the stored game folder's status comes from the back end: ${item.name}`, async ({ backend, page }) => {
    item.build(backend.gameDir);
    backend.storeGameDirectory(backend.gameDir);
    await backend.open();
    const line = page.locator('#setting-game-directory-status');
    await expect(line).toHaveText(item.message);
    await expect(line).toHaveClass(`settings-status ${item.tone}`);
    await expect(page.locator('#setting-game-directory')).toHaveValue(backend.gameDir);
    await expect(page.locator('#btn-browse-game-directory')).toHaveText('Modify');
    await expect(page.locator('#btn-play .play-btn-label')).toHaveText('PLAY');
    if (item.label) {
      // An unusable folder gets no automatic check and explains itself on the main bar.
      await expect(page.locator('#update-status-label')).toHaveText(item.label);
      await expect(page.locator('#btn-check-updates')).toBeDisabled();
      await backend.settled();
      expect(backend.callsOf('check_for_updates')).toEqual([]);
    }
  });
}

test('the game update check shows the back end refusal through the failure path and offers a retry', async ({ backend, page }) => {
  buildClient(backend.gameDir);
  backend.storeGameDirectory(backend.gameDir);
  await backend.open();
  // The harness points at a service address where nothing listens.
  const failure = /^Update check failed: Failed to fetch version file: /;
  await expect(page.locator('#error-modal-title')).toHaveText('Update check failed');
  await expect(page.locator('#error-modal-message')).toHaveText(failure);
  await expect(page.locator('#update-status-label')).toHaveText('Update check failed');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Retry Update check');
  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();

  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#error-modal-message')).toHaveText(failure);
  await backend.settled();
  const checks = backend.callsOf('check_for_updates');
  expect(checks.length).toBe(2);
  for (const check of checks) expect(check.answer.error).toMatch(/^Failed to fetch version file: /);
  // Each check is its own command with a fresh operation id.
  expect(checks[0].args.operationId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(checks[1].args.operationId).not.toBe(checks[0].args.operationId);
});

async function openLimitField(page) {
  await openSettingsDialog(page);
  return { limit: page.locator('#setting-download-limit'), status: page.locator('#settings-save-status') };
}

test('settings saves reach launcher-settings.json exactly, and a refused limit leaves it unchanged', async ({ backend, page }) => {
  await openWithReadyClient(backend, page);
  await page.locator('#setting-clear-cache-on-launch-main').check();
  await expect(page.locator('#launch-preference-status')).toHaveText('Launch preference saved');
  expect(backend.readSettings()).toBe(settingsFileText(backend.gameDir, true, '0.0'));

  const { limit, status } = await openLimitField(page);
  await limit.fill('12.5');
  await expect(status).toHaveText('Download limit saved');
  const saved = settingsFileText(backend.gameDir, true, '12.5');
  expect(backend.readSettings()).toBe(saved);

  await limit.fill('10000.5');
  await expect(status).toHaveText('Could not save download limit: Enter a download speed limit between 0 and 10000 MB/s.');
  await expect(status).toHaveClass('settings-status settings-status-error');
  expect(backend.readSettings()).toBe(saved);

  await limit.fill('10000');
  await expect(status).toHaveText('Download limit saved');
  expect(backend.readSettings()).toBe(settingsFileText(backend.gameDir, true, '10000.0'));
  expect(backend.callsOf('save_launcher_settings').map((call) => call.args)).toEqual([
    { settings: { clearCacheOnLaunch: true } },
    { settings: { downloadSpeedLimitMbps: 12.5 } },
    { settings: { downloadSpeedLimitMbps: 10000.5 } },
    { settings: { downloadSpeedLimitMbps: 10000 } },
  ]);
  expect(backend.dataDirEntries()).toEqual(['launcher-settings.json']);
});

test('a limit with a decimal comma reaches launcher-settings.json as its number, and text that is no number leaves the file as it was', async ({ backend, page }) => {
  await openWithReadyClient(backend, page);
  const { limit, status } = await openLimitField(page);
  await limit.fill('0,25');
  await expect(status).toHaveText('Download limit saved');
  const saved = settingsFileText(backend.gameDir, false, '0.25');
  expect(backend.readSettings()).toBe(saved);

  for (const text of ['0,5x', 'abc', '-']) {
    await limit.fill(text);
    await expect(status).toHaveText(`Could not save download limit: "${text}" is not a number of MB/s. The saved limit of 0.25 MB/s is kept.`);
    await expect(status).toHaveClass('settings-status settings-status-error');
  }
  expect(backend.readSettings()).toBe(saved);
  await limit.fill('1,5');
  await expect(status).toHaveText('Download limit saved');
  expect(backend.callsOf('save_launcher_settings').map((call) => call.args)).toEqual([
    { settings: { downloadSpeedLimitMbps: 0.25 } },
    { settings: { downloadSpeedLimitMbps: 1.5 } },
  ]);
  expect(backend.readSettings()).toBe(settingsFileText(backend.gameDir, false, '1.5'));
});

test('a damaged settings file offers the reset, which writes the default file', async ({ backend, page }) => {
  const damaged = '{\n  "gameDirectory": null,\n  "gameDirectory": null\n}';
  backend.writeSettings(damaged);
  await backend.open();
  await expect(page.locator('#error-modal-title')).toHaveText('Launcher settings unavailable');
  await expect(page.locator('#error-modal-message')).toHaveText(
    `Could not load launcher settings: Launcher settings at ${backend.settingsFile} are invalid: ` +
      'duplicate field `gameDirectory` at line 3 column 17. Reset launcher settings to configure the launcher again.',
  );
  await expect(page.locator('#btn-reset-launcher-settings')).toBeVisible();
  await expect(page.locator('#play-disabled-reason')).toHaveText('Launcher settings could not be loaded');
  await backend.settled();
  expect(backend.callsOf('get_game_directory_status')).toEqual([]);
  expect(backend.readSettings()).toBe(damaged);

  // Declining the confirmation changes nothing.
  backend.confirmAnswer = false;
  await page.locator('#btn-reset-launcher-settings').click();
  await expect.poll(() => backend.confirmations.length).toBe(1);
  await backend.settled();
  expect(backend.callsOf('recover_launcher_settings')).toEqual([]);
  expect(backend.readSettings()).toBe(damaged);

  backend.confirmAnswer = true;
  await page.locator('#btn-reset-launcher-settings').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(page.locator('#error-modal')).toBeHidden();
  await expect(page.locator('#btn-play .play-btn-label')).toHaveText('CONFIGURE');
  expect(backend.confirmations[1]).toEqual({
    text: 'Reset launcher settings? You will need to choose your game folder and preferences again. Your game files will be kept.',
    title: 'Reset launcher settings',
  });
  const written = backend.readSettings();
  expect(written).toBe(DEFAULT_SETTINGS_FILE);
  expect(Buffer.byteLength(written)).toBe(91);
});

test('copy diagnostics puts the back end report on the clipboard unchanged', async ({ backend, page, context, server }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  const log = '2024-05-01 12:00:00 UTC  Moved Data/wow-update-base-18414.MPQ to _savedData · Größe\n';
  fs.writeFileSync(path.join(backend.dataDir, 'saved-data.log'), log);
  await openWithReadyClient(backend, page);
  await openSettingsDialog(page);
  await page.locator('#btn-copy-diagnostics').click();
  await expect(page.locator('#diagnostics-status')).toHaveText('Diagnostics copied to clipboard');
  await expect(page.locator('#btn-copy-diagnostics')).toHaveText('Copy diagnostics for support');
  const clipboard = await page.evaluate(() => navigator.clipboard.readText());
  const title = `Velmoran Launcher ${launcherVersion()} diagnostics\n`;
  expect(clipboard.startsWith(title)).toBe(true);
  expect(clipboard).toBe(
    title +
      '\n--- update-checked-files.log ---\n(log unavailable)\n' +
      `\n--- saved-data.log ---\n${log}\n`,
  );
});

test('the add-ons folder button creates and opens Interface/AddOns of the configured client', async ({ backend, page }) => {
  await openWithReadyClient(backend, page);
  const addons = path.join(backend.gameDir, 'Interface', 'AddOns');
  await expect(page.locator('#btn-open-addons-folder')).toBeEnabled();
  await page.locator('#btn-open-addons-folder').click();
  await expect.poll(() => backend.opened).toEqual([addons]);
  expect(fs.statSync(addons).isDirectory()).toBe(true);
  await backend.settled();
  expect(backend.callsOf('open_addons_folder').map((call) => call.answer)).toEqual([{ ok: null }]);
  await expect(page.locator('#error-modal')).toBeHidden();

  // The folder disappears behind the page's back: the back end's refusal reaches the dialog.
  fs.rmSync(backend.gameDir, { recursive: true });
  await page.locator('#btn-open-addons-folder').click();
  await expect(page.locator('#error-modal-title')).toHaveText('AddOns folder unavailable');
  await expect(page.locator('#error-modal-message')).toHaveText(
    `Could not open the AddOns folder: Configured game directory does not exist: ${backend.gameDir}`,
  );
  expect(backend.opened).toEqual([addons]);
});
