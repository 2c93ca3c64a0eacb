// Places: a dialog stays where it is while its content changes, the main bar's controls stay
// where they are whatever PLAY's reason line, the preference status and the main button say, and
// Sign In stays put whatever its message line says. A press that begins while the thing under the
// pointer moves is lost, so every change below is one that happens while the player may be
// pressing. And a tip never stays drawn over the dialog that covered or replaced its control.
import { test, expect, records } from './support/launcher.mjs';
import { openSettingsDialog, selectSettingsTab } from './support/dialogs.mjs';

const { settings, gameStatus, updateResult, file } = records;

// The box's top left corner, in whole pixels.
async function corner(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: Math.round(box.x), y: Math.round(box.y) };
}

async function boxOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) };
}

async function heightOf(page, selector) {
  return Math.round((await page.locator(selector).boundingBox()).height);
}

test('the settings dialog keeps its place across its tabs and when the folder status line arrives', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await openSettingsDialog(page);
  const box = '#settings-modal-content';
  const place = await corner(page, box);
  const settingsHeight = await heightOf(page, box);

  await selectSettingsTab(page, 'repair');
  // The two pages differ in height by far more than a press could tolerate.
  expect(settingsHeight - (await heightOf(page, box))).toBeGreaterThan(100);
  expect(await corner(page, box)).toEqual(place);

  await selectSettingsTab(page, 'settings');
  const message = 'The selected folder is not a 5.4.8 client: Data/expansion4.MPQ is missing. Choose the folder that holds Wow.exe and Data.';
  await launcher.set('get_game_directory_status', { value: gameStatus({ hasClientStructure: false, message }) });
  const before = await heightOf(page, box);
  await launcher.call('page-state', 'refreshGameDirectoryStatus');
  await expect(page.locator('#setting-game-directory-status')).toHaveText(message);
  expect(await heightOf(page, box)).toBeGreaterThan(before);
  expect(await corner(page, box)).toEqual(place);
});

test('the error dialog keeps its place when a second message replaces the first', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await launcher.call('dialogs', 'showErrorDialog', 'Short.', 'First');
  await expect(page.locator('#error-modal')).toBeVisible();
  const box = '#error-modal-content';
  const place = await corner(page, box);
  const long = Array.from({ length: 12 }, (_, index) => `• Data\\part-${index}.MPQ`).join('\n');
  await launcher.call('dialogs', 'showErrorDialog', long, 'Second');
  await expect(page.locator('#error-modal-title')).toHaveText('Second');
  expect(await corner(page, box)).toEqual(place);
});

test('the setup dialog keeps its place as its options show their fields', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: settings({ gameDirectory: null }) },
      get_game_directory_status: { value: records.notConfigured() },
    },
  });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  const box = '#game-directory-modal-content';
  const place = await corner(page, box);
  const dialog = await boxOf(page, box);
  const before = await heightOf(page, '#setup-panel');
  for (const mode of ['clone', 'new', 'existing']) {
    const option = page.locator(`[data-setup-mode="${mode}"]`);
    await option.click();
    await expect(option).toHaveAttribute('aria-selected', 'true');
    expect(await corner(page, box), mode).toEqual(place);
  }
  // The fields showed inside the dialog's own height, which stays as it was.
  expect(await heightOf(page, '#setup-panel')).toBeGreaterThan(before);
  expect(await boxOf(page, box)).toEqual(dialog);
});

const SETUP_FOLDER = 'C:\\Games\\WoW 5.4.8';

async function openSetupFor(launcher, page, responses) {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: settings({ gameDirectory: null }) },
      get_game_directory_status: { value: records.notConfigured() },
      ...responses,
    },
  });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
}

// What lies under the centre the button had: a second press of a double click, or a press that
// began as the page changed, lands there.
async function underCentreOf(page, box) {
  return page.evaluate(({ x, y }) => {
    const element = document.elementFromPoint(x, y);
    return element?.closest('.modal-footer') ? 'footer' : element?.closest('[id]')?.id ?? null;
  }, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
}

test('the setup footer stays where it was when the game files are repaired and fewer findings are left', async ({ launcher, page }) => {
  const repairs = Array.from({ length: 4 }, (_, index) => file(`Data/stock-${index}.MPQ`, 1048576, 'game-files'));
  await openSetupFor(launcher, page, {
    inspect_setup_directory: { value: records.inspection({ repairFiles: repairs, extraFiles: ['Data/patch-z.MPQ'] }) },
    repair_setup_stock: { value: records.inspection({ extraFiles: ['Data/patch-z.MPQ'] }) },
  });
  await page.locator('[data-setup-mode="existing"]').click();
  await page.locator('#prompt-game-directory').fill(SETUP_FOLDER);
  await page.locator('#prompt-game-directory').press('Enter');
  const complete = page.locator('#btn-setup-complete');
  await expect(complete).toHaveText('Repair game files');
  const footer = await boxOf(page, '#game-directory-modal-content .modal-footer');
  const pressed = await boxOf(page, '#btn-setup-complete');
  const health = await heightOf(page, '#setup-health');

  await complete.click();
  await expect(page.locator('#prompt-game-directory-status')).toHaveText('Stock client files repaired. Resolve the extra files next.');
  await expect(page.locator('#btn-delete-setup-extras')).toBeVisible();
  // The findings did shrink, and the footer stayed where the press found it.
  expect(await heightOf(page, '#setup-health')).toBeLessThan(health);
  expect(await boxOf(page, '#game-directory-modal-content .modal-footer')).toEqual(footer);
  expect(await underCentreOf(page, pressed)).toBe('footer');
});

test('a failure line in the setup dialog leaves "Download and configure" where it was', async ({ launcher, page }) => {
  const failure = 'The download folder could not be made ready: D:\\Games\\English Client - MoP 5.4.8 (18414) is on a drive that refused the new folder, and nothing was written there.';
  await openSetupFor(launcher, page, {
    new_client_download_size: { value: 28991029248 },
    prepare_game_directory: { error: failure },
  });
  await page.locator('[data-setup-mode="new"]').click();
  const status = page.locator('#prompt-game-directory-status');
  await expect(status).toHaveText('Download size: 27.0 GiB.');
  await page.locator('#setup-destination-parent').fill('D:\\Games');
  const complete = page.locator('#btn-setup-complete');
  await expect(complete).toHaveText('Download and configure');
  const place = await boxOf(page, '#btn-setup-complete');
  const line = await heightOf(page, '#prompt-game-directory-status');

  await complete.click();
  await expect(status).toContainText(failure);
  await expect(status).toHaveClass('settings-status settings-status-error');
  // The line took more room than the one it replaced, and the button kept its place.
  expect(await heightOf(page, '#prompt-game-directory-status')).toBeGreaterThan(line);
  await expect(complete).toBeVisible();
  expect(await boxOf(page, '#btn-setup-complete')).toEqual(place);
});

// The main button's place (its text, and so its width, follows the action), and the whole box of
// the launch tools and PLAY.
async function controlPlaces(page) {
  const places = { main: await corner(page, '#btn-check-updates:visible, #btn-restore-files:visible') };
  for (const selector of ['#btn-open-addons-folder', '#setting-clear-cache-on-launch-main', '#btn-play']) {
    places[selector] = await boxOf(page, selector);
  }
  return places;
}

test("the main bar's controls keep their place as PLAY's reason and the preference status change", async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: [{ value: updateResult() }, { hold: true }],
      repair_check: { value: updateResult({ missingStockFiles: ['Data/model.MPQ'], filesToDownload: [file('Data/model.MPQ', 2048, 'game-files')] }) },
      download_updates: { error: 'The download server could not be reached.' },
      save_launcher_settings: { value: settings({ clearCacheOnLaunch: true }) },
    },
  });
  await launcher.idle();
  const reason = page.locator('#play-disabled-reason');
  await expect(page.locator('#btn-play')).toBeEnabled();
  await expect(reason).toBeHidden();
  const places = await controlPlaces(page);
  expect((await page.locator('#btn-check-updates').boundingBox()).width).toBeGreaterThanOrEqual(180);

  // A short reason while an action runs; the button that started it, now "Stop", keeps its size.
  await page.locator('#btn-check-updates').click();
  await launcher.held('check_for_updates');
  await expect(reason).toHaveText('Update check in progress');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Stop');
  expect(await controlPlaces(page)).toEqual(places);
  expect((await page.locator('#btn-check-updates').boundingBox()).width).toBeGreaterThanOrEqual(180);
  await launcher.answer('check_for_updates', { value: updateResult() });
  await expect(reason).toBeHidden();

  // The longest reason, which wraps onto a second line.
  await launcher.call('settings', 'runRepair', 'full');
  await expect(reason).toHaveText('Run Full Repair to restore missing or damaged client files');
  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
  expect(await controlPlaces(page)).toEqual(places);

  // The preference status line appears under the toggle.
  await page.locator('#setting-clear-cache-on-launch-main').check();
  await expect(page.locator('#launch-preference-status')).toHaveText('Launch preference saved');
  expect(await controlPlaces(page)).toEqual(places);
});

// The main button reads "Stop" while the check runs and then the offer to take it up again, the
// longest text it ever shows; the status label beside it starts where it did.
const STOPPED = { error: 'Operation cancelled', kind: 'cancelled' };
for (const item of [
  { name: 'a stopped check', answer: STOPPED, button: 'Resume Update check', label: 'Update check stopped' },
  { name: 'a failed check', answer: { error: 'The manifest could not be read.' }, button: 'Retry Update check', label: 'Update check failed' },
]) {
  test(`the main button and the status label keep their place from Stop to the offer after ${item.name}`, async ({ launcher, page }) => {
    await launcher.open({ responses: { check_for_updates: [{ value: updateResult() }, { hold: true }] } });
    await launcher.idle();
    const main = '#btn-check-updates';
    const label = page.locator('#update-status-label');
    await expect(label).toHaveText('Game is up to date');
    const button = await boxOf(page, main);
    const labelPlace = await corner(page, '#update-status-label');

    await page.locator(main).click();
    await launcher.held('check_for_updates');
    await expect(page.locator(`${main} .action-bar-btn-label`)).toHaveText('Stop');
    expect(await boxOf(page, main)).toEqual(button);
    expect(await corner(page, '#update-status-label')).toEqual(labelPlace);

    await launcher.answer('check_for_updates', item.answer);
    await expect(page.locator(`${main} .action-bar-btn-label`)).toHaveText(item.button);
    await expect(label).toHaveText(item.label);
    expect(await boxOf(page, main)).toEqual(button);
    expect(await corner(page, '#update-status-label')).toEqual(labelPlace);
  });
}

// The restore button takes the main button's place in the row: the same box and the status label
// where it was, whichever of its texts it shows.
const RESTORE_CASES = [
  { text: 'Move Files', take: ['takeRepairCheck', updateResult({ notMovedExtraFiles: ['Data/x.MPQ'] }), 'quick'] },
  { text: 'Restore Files', take: ['takeRepairCheck', updateResult({ filesToDownload: [file('Velmoran.exe')] }), 'quick'] },
  { text: 'Full Repair', take: ['takeRepairCheck', updateResult({ missingStockFiles: ['Data/model.MPQ'] }), 'full'] },
  { text: 'Quick Repair', take: ['takeUpdateCheck', updateResult({ upToDate: false, restoreNeeded: true })] },
];

for (const item of RESTORE_CASES) {
  test(`the restore button reading "${item.text}" stands where the main button stood`, async ({ launcher, page }) => {
    await launcher.open();
    await launcher.idle();
    await expect(page.locator('#btn-check-updates')).toBeVisible();
    const button = await boxOf(page, '#btn-check-updates');
    const labelPlace = await corner(page, '#update-status-label');

    const [take, ...args] = item.take;
    await launcher.call('state', take, ...args);
    await launcher.call('mainbar', 'renderMainBar', 'restoreNeeded');
    await expect(page.locator('#btn-restore-files .action-bar-btn-label')).toHaveText(item.text);
    await expect(page.locator('#btn-restore-files')).toBeVisible();
    await expect(page.locator('#btn-check-updates')).toBeHidden();
    expect(await boxOf(page, '#btn-restore-files')).toEqual(button);
    expect(await corner(page, '#update-status-label')).toEqual(labelPlace);
  });
}

test('Sign In and the sign-up link keep their place whatever the message line holds', async ({ launcher, page }) => {
  const oneLine = 'Wrong e-mail or password.';
  const twoLines = 'The website could not be reached: the connection to the sign-in service was refused.';
  const manyLines = Array.from({ length: 5 }, (_, index) => `The sign-in service answered with error ${index + 1}.`).join('\n');
  await launcher.open({ responses: { website_login: { hold: true } } });
  await launcher.idle();
  await page.locator('#btn-account').click();
  await expect(page.locator('#account-modal')).toBeVisible();
  await page.locator('#account-email').fill('player@example.com');
  await page.locator('#account-password').fill('secret');
  const submit = page.locator('#account-login-submit');
  const message = page.locator('#account-login-message');
  const places = async () => ({ submit: await boxOf(page, '#account-login-submit'), link: await boxOf(page, '#account-create-link') });
  await expect(message).toBeHidden();
  const before = await places();
  const lineHeight = await message.evaluate((element) => parseFloat(getComputedStyle(element).fontSize) * 1.2);

  const heights = [];
  for (const text of [oneLine, twoLines, manyLines, oneLine]) {
    await submit.click();
    await launcher.held('website_login');
    await expect(submit).toHaveAttribute('aria-label', 'Signing In…');
    expect(await places(), 'while signing in').toEqual(before);
    await launcher.answer('website_login', { error: text });
    await expect(message).toHaveText(`Website sign-in failed: ${text}`);
    await expect(submit).toHaveText('Sign In');
    expect(await places(), text).toEqual(before);
    heights.push((await message.boundingBox()).height);
  }
  // The texts did wrap: each longer one takes more lines than the one before it.
  expect(heights[1] - heights[0]).toBeGreaterThan(lineHeight * 0.8);
  expect(heights[2] - heights[1]).toBeGreaterThan(lineHeight * 0.8);
});

// Presses on Full Repair while its tip shows. A press of the mouse, or Enter on the focused button
// under a resting pointer (where no pointer event tells the tip to go). The error dialog either
// replaces the settings dialog (the repair ran and failed) or opens over it (no repair could start).
const TIP_PRESSES = [
  { name: 'a click, the repair failing', press: 'click', responses: { repair_check: { error: 'The manifest could not be read.' } }, title: 'Full Repair failed' },
  { name: 'Enter, the repair failing', press: 'Enter', responses: { repair_check: { error: 'The manifest could not be read.' } }, title: 'Full Repair failed' },
  {
    name: 'Enter, the folder not a client',
    press: 'Enter',
    responses: { get_game_directory_status: { value: gameStatus({ hasClientStructure: false, message: 'This folder is not a 5.4.8 client.' }) } },
    title: 'Full Repair unavailable',
  },
];

for (const item of TIP_PRESSES) {
  test(`the Full Repair tip closes when the error dialog takes its place: ${item.name}`, async ({ launcher, page }) => {
    await launcher.open({ responses: item.responses });
    await launcher.idle();
    await openSettingsDialog(page);
    await selectSettingsTab(page, 'repair');
    const button = page.locator('#btn-full-repair');
    const tip = page.locator('[data-tippy-root]');
    if (item.press === 'Enter') await button.focus();
    await button.hover();
    await launcher.runFor(400);
    await expect(tip).toHaveText('Check hosted stock World of Warcraft 5.4.8 files');
    await expect(tip).toBeVisible();

    if (item.press === 'click') await button.click();
    else await page.keyboard.press('Enter');
    await expect(page.locator('#error-modal-title')).toHaveText(item.title);
    await expect(page.locator('#error-modal-ok')).toBeVisible();
    await launcher.settle();

    // Nothing of a tip is drawn over the dialog, and a press at the centre of OK lands on OK.
    const dialog = await boxOf(page, '#error-modal-content');
    const drawn = [];
    for (const box of await tip.evaluateAll((roots) => roots.map((root) => root.getBoundingClientRect().toJSON()))) {
      if (box.width > 0 && box.height > 0) drawn.push(box);
    }
    const over = drawn.filter(
      (box) => box.x < dialog.x + dialog.width && dialog.x < box.x + box.width && box.y < dialog.y + dialog.height && dialog.y < box.y + box.height,
    );
    expect(over, 'tips drawn over the error dialog').toEqual([]);
    const ok = await boxOf(page, '#error-modal-ok');
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.id ?? null, [ok.x + ok.width / 2, ok.y + ok.height / 2]);
    expect(hit).toBe('error-modal-ok');
  });
}
