// The settings dialog: one-key saves in order, the download limit's debounce and arrows, the
// repairs, diagnostics and the settings reset.
import { test, expect, records } from './support/launcher.mjs';
import { openSettingsDialog, selectSettingsTab } from './support/dialogs.mjs';

const { settings, updateResult, file } = records;

async function openSettings(launcher, page, responses = {}) {
  await launcher.open({ responses });
  await launcher.idle();
  await openSettingsDialog(page);
}

test('typing a limit sends one save with the whole number 400 ms after the last key', async ({ launcher, page }) => {
  await openSettings(launcher, page, { save_launcher_settings: { value: settings({ downloadSpeedLimitMbps: 12.5 }) } });
  const field = page.locator('#setting-download-limit');
  await field.fill('');
  for (const key of ['1', '2', '.', '5']) {
    await field.press(key);
    await launcher.runFor(300);
  }
  expect(await launcher.calls('save_launcher_settings')).toEqual([]);
  await launcher.runFor(100);
  await expect(page.locator('#settings-save-status')).toHaveText('Download limit saved');
  expect((await launcher.calls('save_launcher_settings')).map((call) => call.args)).toEqual([{ settings: { downloadSpeedLimitMbps: 12.5 } }]);
});

const LIMIT_CASES = [
  { name: 'an empty field is saved as 0', text: '', saved: 0 },
  { name: 'a negative limit is saved as 0', text: '-3', saved: 0 },
  { name: 'a fraction is kept', text: '0.75', saved: 0.75 },
  { name: 'a decimal comma is read as the number it means', text: '0,5', saved: 0.5 },
  { name: 'a decimal comma between blanks', text: ' 2,25 ', saved: 2.25 },
];
for (const item of LIMIT_CASES) {
  test(`download limit: ${item.name}`, async ({ launcher, page }) => {
    await openSettings(launcher, page, { save_launcher_settings: { value: settings() } });
    await page.locator('#setting-download-limit').fill(item.text);
    await launcher.runFor(400);
    await launcher.waitForCalls('save_launcher_settings');
    expect((await launcher.calls('save_launcher_settings'))[0].args).toEqual({ settings: { downloadSpeedLimitMbps: item.saved } });
  });
}

// Text that reads as no number is never saved: the limit saved before stays, and the status line
// says so in the error look, as it does for a limit the back end refuses.
const UNREADABLE_LIMITS = [
  { text: 'abc', saved: 0.25, status: 'Could not save download limit: "abc" is not a number of MB/s. The saved limit of 0.25 MB/s is kept.' },
  { text: '-', saved: 0.25, status: 'Could not save download limit: "-" is not a number of MB/s. The saved limit of 0.25 MB/s is kept.' },
  { text: '1,2,5', saved: 0.25, status: 'Could not save download limit: "1,2,5" is not a number of MB/s. The saved limit of 0.25 MB/s is kept.' },
  { text: '2.5 MB', saved: 0, status: 'Could not save download limit: "2.5 MB" is not a number of MB/s. Downloads stay unlimited, as saved.' },
];
for (const item of UNREADABLE_LIMITS) {
  test(`download limit: "${item.text}" keeps the saved limit and says so`, async ({ launcher, page }) => {
    await openSettings(launcher, page, {
      load_launcher_settings: { value: settings({ downloadSpeedLimitMbps: item.saved }) },
      save_launcher_settings: { value: settings({ downloadSpeedLimitMbps: item.saved }) },
    });
    const field = page.locator('#setting-download-limit');
    await expect(field).toHaveValue(String(item.saved));
    await field.fill(item.text);
    await launcher.runFor(400);
    const status = page.locator('#settings-save-status');
    await expect(status).toHaveText(item.status);
    await expect(status).toHaveClass('settings-status settings-status-error');
    await expect(field).toHaveValue(item.text);
    await launcher.settle();
    expect(await launcher.calls('save_launcher_settings')).toEqual([]);
    const kept = await page.evaluate(async () => (await import('/js/state.js')).page.currentSettings.downloadSpeedLimitMbps);
    expect(kept).toBe(item.saved);
  });
}

test('an unreadable limit typed after a save in flight is told after that save', async ({ launcher, page }) => {
  await openSettings(launcher, page, {
    load_launcher_settings: { value: settings({ downloadSpeedLimitMbps: 0.25 }) },
    save_launcher_settings: { hold: true },
  });
  const field = page.locator('#setting-download-limit');
  await field.fill('3');
  await launcher.runFor(400);
  await launcher.held('save_launcher_settings');
  await field.fill('abc');
  await launcher.runFor(400);
  await launcher.answer('save_launcher_settings', { value: settings({ downloadSpeedLimitMbps: 3 }) });
  await expect(page.locator('#settings-save-status')).toHaveText(
    'Could not save download limit: "abc" is not a number of MB/s. The saved limit of 3 MB/s is kept.',
  );
  expect((await launcher.calls('save_launcher_settings')).map((call) => call.args)).toEqual([{ settings: { downloadSpeedLimitMbps: 3 } }]);
});

test('the arrows step by 0.5 and never go below 0', async ({ launcher, page }) => {
  await openSettings(launcher, page, { save_launcher_settings: { value: settings() } });
  const field = page.locator('#setting-download-limit');
  await field.fill('');
  await launcher.runFor(400);
  await page.locator('.settings-input-arrow-up').click();
  await expect(field).toHaveValue('0.5');
  await page.locator('.settings-input-arrow-down').click();
  await page.locator('.settings-input-arrow-down').click();
  await expect(field).toHaveValue('0');
  await launcher.runFor(400);
  const saves = (await launcher.calls('save_launcher_settings')).map((call) => call.args.settings);
  expect(saves).toEqual([{ downloadSpeedLimitMbps: 0 }, { downloadSpeedLimitMbps: 0 }]);
});

test('the arrows step from a limit written with a decimal comma', async ({ launcher, page }) => {
  await openSettings(launcher, page, { save_launcher_settings: { value: settings() } });
  const field = page.locator('#setting-download-limit');
  await field.fill('1,5');
  await page.locator('.settings-input-arrow-up').click();
  await expect(field).toHaveValue('2');
  await launcher.runFor(400);
  expect((await launcher.calls('save_launcher_settings')).map((call) => call.args.settings)).toEqual([{ downloadSpeedLimitMbps: 2 }]);
});

// A step shows, and saves, the number the player would write, to the places of the step and the
// value stepped from: never a binary fraction such as 0.19999999999999996, never a rounded 1.3.
test('the arrows show the stepped value as it would be written', async ({ launcher, page }) => {
  await openSettings(launcher, page, { save_launcher_settings: { hold: true } });
  const field = page.locator('#setting-download-limit');
  const cases = [
    { from: '0.7', arrow: 'down', shown: '0.2' },
    { from: '1.1', arrow: 'down', shown: '0.6' },
    { from: '0.75', arrow: 'up', shown: '1.25' },
    { from: '0.3', arrow: 'up', shown: '0.8' },
  ];
  for (const item of cases) {
    await field.fill(item.from);
    await page.locator(`.settings-input-arrow-${item.arrow}`).click();
    await expect(field, `${item.arrow} from ${item.from}`).toHaveValue(item.shown);
    await launcher.runFor(400);
    expect((await launcher.held('save_launcher_settings')).settings).toEqual({ downloadSpeedLimitMbps: Number(item.shown) });
    await launcher.answer('save_launcher_settings', { value: settings({ downloadSpeedLimitMbps: Number(item.shown) }) });
    await launcher.settle();
    await expect(field).toHaveValue(item.shown);
  }
});

// After a save the field says what was stored ("-1" is stored as no limit); text that already says
// it, text typed while the save was on the way and text whose save failed stay as typed.
test('the limit field shows what was stored unless its text says so already or is newer', async ({ launcher, page }) => {
  await openSettings(launcher, page, {
    load_launcher_settings: { value: settings({ downloadSpeedLimitMbps: 3 }) },
    save_launcher_settings: { hold: true },
  });
  const field = page.locator('#setting-download-limit');
  const cases = [
    { typed: '-1', stored: 0, shown: '0' },
    { typed: ' -2.5 ', stored: 0, shown: '0' },
    { typed: '0,5', stored: 0.5, shown: '0,5' },
    { typed: '', stored: 0, shown: '' },
  ];
  for (const [index, item] of cases.entries()) {
    await field.fill(item.typed);
    await launcher.runFor(400);
    expect((await launcher.held('save_launcher_settings')).settings, item.typed).toEqual({ downloadSpeedLimitMbps: item.stored });
    await launcher.answer('save_launcher_settings', { value: settings({ downloadSpeedLimitMbps: item.stored }) });
    await launcher.settle();
    await expect(field, item.typed).toHaveValue(item.shown);
    expect((await launcher.calls('save_launcher_settings')).length).toBe(index + 1);
  }

  await field.fill('-1');
  await launcher.runFor(400);
  await launcher.held('save_launcher_settings');
  await field.fill('-12');
  await launcher.answer('save_launcher_settings', { value: settings({ downloadSpeedLimitMbps: 0 }) });
  await launcher.settle();
  await expect(field).toHaveValue('-12');
  await launcher.runFor(400);
  await launcher.answer('save_launcher_settings', { error: 'Could not replace launcher-settings.json: Permission denied (os error 13). The previous file was kept.' });
  await expect(page.locator('#settings-save-status')).toHaveClass('settings-status settings-status-error');
  await expect(field).toHaveValue('-12');
});

test('two quick changes are saved one key each, in order, also when the first fails', async ({ launcher, page }) => {
  await launcher.open({ responses: { save_launcher_settings: { hold: true } } });
  await launcher.idle();
  await page.locator('#setting-clear-cache-on-launch-main').check();
  await launcher.held('save_launcher_settings');
  await openSettingsDialog(page);
  await page.locator('#setting-download-limit').fill('20');
  await launcher.runFor(400);
  await launcher.settle();
  expect((await launcher.calls('save_launcher_settings')).length).toBe(1);
  await launcher.answer('save_launcher_settings', { error: 'Could not replace launcher-settings.json: Permission denied (os error 13). The previous file was kept.' });
  await launcher.waitForCalls('save_launcher_settings', 2);
  const saves = (await launcher.calls('save_launcher_settings')).map((call) => call.args.settings);
  expect(saves).toEqual([{ clearCacheOnLaunch: true }, { downloadSpeedLimitMbps: 20 }]);
  await launcher.answer('save_launcher_settings', { value: settings({ downloadSpeedLimitMbps: 20 }) });
  await expect(page.locator('#settings-save-status')).toHaveText('Download limit saved');
});

// The brightest pixel the page draws inside an element's box, as a luminance from 0 to 255: text
// drawn in a dimmed, disabled look has no pixel as bright as the same text at full strength.
async function brightestPixel(page, locator) {
  const png = (await locator.screenshot()).toString('base64');
  return page.evaluate(async (data) => {
    const bytes = Uint8Array.from(atob(data), (character) => character.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    let brightest = 0;
    for (let index = 0; index < pixels.length; index += 4) {
      brightest = Math.max(brightest, 0.2126 * pixels[index] + 0.7152 * pixels[index + 1] + 0.0722 * pixels[index + 2]);
    }
    return brightest;
  }, png);
}

test('the clear-cache box waits for the settings, looking unusable until then, and then shows the saved value', async ({ launcher, page }) => {
  await launcher.open({ responses: { load_launcher_settings: { hold: true } } });
  const box = page.locator('#setting-clear-cache-on-launch-main');
  const words = page.locator('.clear-cache-toggle span');
  await launcher.held('load_launcher_settings');
  await expect(box).toBeDisabled();
  const waiting = { place: await box.boundingBox(), words: await brightestPixel(page, words) };
  await box.click({ force: true });
  await launcher.settle();
  expect(await launcher.calls('save_launcher_settings')).toEqual([]);
  await launcher.answer('load_launcher_settings', { value: settings({ clearCacheOnLaunch: true }) });
  await launcher.idle();
  await expect(box).toBeEnabled();
  await expect(box).toBeChecked();
  // Same place, and the words now drawn at full strength: before, they were visibly dimmed.
  expect(await box.boundingBox()).toEqual(waiting.place);
  const ready = await brightestPixel(page, words);
  expect(ready).toBeGreaterThan(150);
  expect(waiting.words).toBeLessThan(ready * 0.7);
});

test('the clear-cache box stays disabled when the settings cannot be read', async ({ launcher, page }) => {
  await launcher.open({ responses: { load_launcher_settings: { error: 'launcher-settings.json is damaged.' } } });
  await expect(page.locator('#error-modal-title')).toHaveText('Launcher settings unavailable');
  await expect(page.locator('#setting-clear-cache-on-launch-main')).toBeDisabled();
});

test('a failed save of the clear-cache box puts it back and says so', async ({ launcher, page }) => {
  const failure = 'Could not replace launcher-settings.json: Permission denied (os error 13). The previous file was kept.';
  await launcher.open({ responses: { save_launcher_settings: { error: failure } } });
  await launcher.idle();
  const box = page.locator('#setting-clear-cache-on-launch-main');
  await box.click();
  await expect(page.locator('#error-modal-title')).toHaveText('Launch preference not saved');
  await expect(page.locator('#error-modal-message')).toHaveText(failure);
  await expect(box).not.toBeChecked();
  const line = page.locator('#launch-preference-status');
  await expect(line).toHaveText('Launch preference not saved');
  await expect(line).toHaveAttribute('title', `Could not save launch preference: ${failure}`);
  await expect(line).toHaveClass('launch-preference-status settings-status settings-status-error');
});

test('Quick Repair with nothing to fetch sends one check and clears the update-record flag', async ({ launcher, page }) => {
  await openSettings(launcher, page, {
    check_for_updates: { value: updateResult({ upToDate: false, restoreNeeded: true }) },
    repair_check: { value: updateResult({ filesChecked: 30 }) },
  });
  await page.locator('#settings-modal-close').click();
  await expect(page.locator('#btn-restore-files .action-bar-btn-label')).toHaveText('Quick Repair');
  await page.locator('#btn-restore-files').click();
  await expect(page.locator('#update-status-label')).toHaveText('Quick Repair complete.');
  await expect(page.locator('#update-status-label')).toHaveClass(/up-to-date/);
  const checks = await launcher.calls('repair_check');
  expect(checks.map((call) => ({ mode: call.args.mode, invalidateCache: call.args.invalidateCache }))).toEqual([{ mode: 'quick', invalidateCache: true }]);
  expect(await launcher.calls('download_updates')).toEqual([]);
  await expect(page.locator('#btn-check-updates')).toBeVisible();
  await expect(page.locator('#btn-play')).toBeEnabled();
});

test('Full Repair checks, downloads without an update version and checks again in one action', async ({ launcher, page }) => {
  const files = [file('Data/expansion4.MPQ', 2048, 'game-files')];
  await openSettings(launcher, page, {
    load_launcher_settings: { value: settings({ downloadSpeedLimitMbps: 7.5 }) },
    repair_check: [{ value: updateResult({ filesToDownload: files, filesNeedingUpdate: 1 }) }, { value: updateResult() }],
    download_updates: { value: { savedFilesLocation: null } },
  });
  await selectSettingsTab(page, 'repair');
  await page.locator('#btn-full-repair').click();
  await expect(page.locator('#settings-modal')).toBeHidden();
  await expect(page.locator('#update-status-label')).toHaveText('Full Repair complete.');
  const commands = await launcher.commands();
  const flow = commands.slice(commands.indexOf('repair_check')).filter((name) => name !== 'get_game_directory_status');
  expect(flow).toEqual(['repair_check', 'download_updates', 'repair_check']);
  const [first, second] = await launcher.calls('repair_check');
  expect([first.args.invalidateCache, second.args.invalidateCache]).toEqual([true, false]);
  const download = (await launcher.calls('download_updates'))[0].args;
  expect(download.args).toEqual({ filesToDownload: files, speedLimitMbps: 7.5 });
  expect(new Set([first.args.operationId, download.operationId, second.args.operationId]).size).toBe(3);
});

test('a repair whose hosted list is empty ends as a warning without downloading', async ({ launcher, page }) => {
  await openSettings(launcher, page, { repair_check: { value: updateResult({ filesChecked: 0 }) } });
  await selectSettingsTab(page, 'repair');
  await page.locator('#btn-full-repair').click();
  await expect(page.locator('#update-status-label')).toHaveText('Full Repair needs attention');
  expect((await launcher.calls('repair_check')).length).toBe(1);
  expect(await launcher.calls('download_updates')).toEqual([]);
});

test('a repair whose final check fails keeps the download and offers the retry', async ({ launcher, page }) => {
  await openSettings(launcher, page, {
    repair_check: [{ value: updateResult({ filesToDownload: [file('Velmoran.exe')] }) }, { error: 'The file list could not be fetched.' }],
    download_updates: { value: { savedFilesLocation: null } },
  });
  await selectSettingsTab(page, 'repair');
  await page.locator('#btn-quick-repair').click();
  await expect(page.locator('#update-status-label')).toHaveText('Quick Repair needs attention');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Retry Quick Repair');
  await expect(page.locator('#error-modal')).toBeHidden();
  await page.locator('#btn-check-updates').click();
  await launcher.waitForCalls('repair_check', 3);
});

test('a repair of an unusable folder shows the folder status instead', async ({ launcher, page }) => {
  await launcher.open({
    responses: { get_game_directory_status: { value: records.gameStatus({ exists: false, hasClientStructure: false, message: 'Selected game directory no longer exists.' }) } },
  });
  await launcher.idle();
  await launcher.call('settings', 'runRepair', 'quick');
  await expect(page.locator('#error-modal-title')).toHaveText('Quick Repair unavailable');
  await expect(page.locator('#error-modal-message')).toHaveText('Selected game directory no longer exists.');
  expect(await launcher.calls('repair_check')).toEqual([]);
});

test('diagnostics are copied to the clipboard, and a failure is reported beside the button', async ({ launcher, page, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await openSettings(launcher, page, { collect_diagnostics: [{ value: 'Velmoran Launcher 1.0.25 diagnostics\nline two' }, { error: 'Failed to read saved-data.log' }] });
  await page.locator('#btn-copy-diagnostics').click();
  await expect(page.locator('#diagnostics-status')).toHaveText('Diagnostics copied to clipboard');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Velmoran Launcher 1.0.25 diagnostics\nline two');
  await expect(page.locator('#btn-copy-diagnostics')).toHaveText('Copy diagnostics for support');
  await page.locator('#btn-copy-diagnostics').click();
  await expect(page.locator('#diagnostics-status')).toHaveText('Could not copy diagnostics: Failed to read saved-data.log');
  await expect(page.locator('#diagnostics-status')).toHaveClass(/settings-status-error/);
});

test('the Settings button with no folder configured opens the setup dialog', async ({ launcher, page }) => {
  await launcher.open({
    responses: { load_launcher_settings: { value: settings({ gameDirectory: null }) }, get_game_directory_status: { value: records.notConfigured() } },
  });
  await launcher.idle();
  await page.locator('#btn-settings').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(page.locator('#settings-modal')).toBeHidden();
});

test('a typed folder in the settings is checked in the setup dialog as an existing installation', async ({ launcher, page }) => {
  await openSettings(launcher, page, { inspect_setup_directory: { value: records.inspection() } });
  await page.locator('#setting-game-directory').fill('E:\\Other WoW');
  await page.locator('#setting-game-directory').press('Tab');
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(page.locator('[data-setup-mode="existing"]')).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('#prompt-game-directory-status')).toHaveText('Installation check complete');
  expect((await launcher.calls('inspect_setup_directory'))[0].args.gameDirectory).toBe('E:\\Other WoW');
});

test('the reset after unreadable settings reloads the page state and opens the setup', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { error: 'Launcher settings are invalid: trailing characters at line 5 column 2' },
      'dialog|confirm': { value: true },
      recover_launcher_settings: { value: settings({ gameDirectory: null }) },
      get_game_directory_status: { value: records.notConfigured() },
    },
  });
  await expect(page.locator('#btn-reset-launcher-settings')).toBeVisible();
  await page.locator('#btn-reset-launcher-settings').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(page.locator('#error-modal')).toBeHidden();
  expect((await launcher.calls('dialog|confirm'))[0].args.text).toBe(
    'Reset launcher settings? You will need to choose your game folder and preferences again. Your game files will be kept.',
  );
  await expect(page.locator('#settings-save-status')).toHaveText('Launcher settings reset');
  await expect(page.locator('#btn-play .play-btn-label')).toHaveText('CONFIGURE');
  await expect(page.locator('#btn-play')).toBeEnabled();
});

test('a failed reset says so and offers the reset again', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { error: 'Launcher settings are invalid' },
      'dialog|confirm': { value: true },
      recover_launcher_settings: { error: 'Failed to create app data dir: Read-only file system (os error 30)' },
    },
  });
  await page.locator('#btn-reset-launcher-settings').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Settings reset failed');
  await expect(page.locator('#error-modal-message')).toHaveText('Could not reset launcher settings: Failed to create app data dir: Read-only file system (os error 30)');
  await expect(page.locator('#btn-reset-launcher-settings')).toBeVisible();
});
