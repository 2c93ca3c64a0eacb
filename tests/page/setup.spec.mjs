// The setup dialog: its three modes, the folder check and its findings, extra files, stock
// repair and the final step with its update check.
import { test, expect, records } from './support/launcher.mjs';

const { inspection, file } = records;
const FOLDER = 'C:\\Games\\WoW 5.4.8';
const NEW_FOLDER = 'D:\\Games\\English Client - MoP 5.4.8 (18414)';

function unconfigured(extra = {}) {
  return {
    load_launcher_settings: { value: records.settings({ gameDirectory: null }) },
    get_game_directory_status: [{ value: records.notConfigured() }],
    ...extra,
  };
}

async function openSetup(launcher, page, responses) {
  await launcher.open({ responses: unconfigured(responses) });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
}

async function checkFolder(page, mode, folder = FOLDER) {
  await page.locator(`[data-setup-mode="${mode}"]`).click();
  await page.locator('#prompt-game-directory').fill(folder);
  await page.locator('#prompt-game-directory').press('Enter');
}

const status = (page) => page.locator('#prompt-game-directory-status');
const health = (page) => page.locator('#setup-health');
const complete = (page) => page.locator('#btn-setup-complete');

test('PLAY without a game folder opens the setup dialog and sends nothing', async ({ launcher, page }) => {
  await openSetup(launcher, page);
  await expect(page.locator('#game-directory-modal-title')).toHaveText('Set Up Game Client');
  await expect(status(page)).toHaveText('Choose a setup option above.');
  await launcher.settle();
  expect(await launcher.calls('launch_game')).toEqual([]);
  expect(await launcher.calls('check_for_updates')).toEqual([]);
  await expect(page.locator('[data-setup-mode="existing"]')).toHaveAttribute('tabindex', '0');
  await expect(page.locator('[data-setup-mode="clone"]')).toHaveAttribute('tabindex', '-1');
});

test('a new client: size check, location, download and the update check in the same action', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    new_client_download_size: { hold: true },
    prepare_game_directory: { value: records.settings({ gameDirectory: NEW_FOLDER }) },
    get_game_directory_status: [{ value: records.notConfigured() }, { value: records.gameStatus({ path: NEW_FOLDER }) }],
  });
  await page.locator('[data-setup-mode="new"]').click();
  await launcher.held('new_client_download_size');
  await expect(status(page)).toHaveAttribute('aria-label', 'Checking download size…');
  for (const mode of ['existing', 'clone', 'new']) await expect(page.locator(`[data-setup-mode="${mode}"]`)).toBeDisabled();
  await launcher.answer('new_client_download_size', { value: 28991029248 });
  await expect(status(page)).toHaveText('Download size: 27.0 GiB.');
  await expect(complete(page)).toBeHidden();
  await page.locator('#setup-destination-parent').fill('D:\\Games');
  await expect(complete(page)).toHaveText('Download and configure');
  await complete(page).click();
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  await expect(page.locator('#update-status-label')).toHaveText('New enUS client installed');
  const prepare = (await launcher.calls('prepare_game_directory'))[0].args;
  expect(prepare).toMatchObject({ mode: 'new', gameDirectory: 'D:\\Games', cloneDestination: null });
  const commands = await launcher.commands();
  const tail = commands.slice(commands.indexOf('prepare_game_directory'));
  expect(tail).toEqual(['prepare_game_directory', 'get_game_directory_status', 'check_for_updates']);
  const check = (await launcher.calls('check_for_updates'))[0].args;
  expect(check.operationId).not.toBe(prepare.operationId);
  await expect(page.locator('#setting-game-directory')).toHaveValue(NEW_FOLDER);
});

// A size below 0.1 GiB would read "0.0 GiB": it is told in MB (or smaller) instead.
test('the new client download size is told in GiB, and below 0.1 GiB in MB', async ({ launcher, page }) => {
  await openSetup(launcher, page, { new_client_download_size: { hold: true } });
  const cases = [
    { bytes: 28991029248, text: 'Download size: 27.0 GiB.' },
    { bytes: 107374183, text: 'Download size: 0.1 GiB.' },
    { bytes: 107374182, text: 'Download size: 102.40 MB.' },
    { bytes: 53687091, text: 'Download size: 51.20 MB.' },
    { bytes: 0, text: 'Download size: 0 B.' },
  ];
  for (const item of cases) {
    await page.locator('[data-setup-mode="existing"]').click();
    await page.locator('[data-setup-mode="new"]').click();
    await launcher.answer('new_client_download_size', { value: item.bytes });
    await expect(status(page)).toHaveText(item.text);
  }
});

test('game files to repair come first, then the extra files', async ({ launcher, page }) => {
  const damaged = inspection({
    repairFiles: [file('Data/expansion4.MPQ', 1048576, 'game-files'), file('Velmoran.exe', 1024, 'updates')],
    extraFiles: ['Data/patch-z.MPQ'],
  });
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: damaged },
    repair_setup_stock: { value: inspection({ extraFiles: ['Data/patch-z.MPQ'] }) },
  });
  await checkFolder(page, 'existing');
  await expect(status(page)).toHaveText('Repair the game files first. Then handle the extra files.');
  await expect(health(page)).toContainText('1 game file is missing or differ from the hosted client. Repair these files before continuing.\n• Data\\expansion4.MPQ');
  await expect(page.locator('#btn-move-setup-extras')).toBeHidden();
  await expect(complete(page)).toHaveText('Repair game files');
  await complete(page).click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  expect((await launcher.calls('repair_setup_stock'))[0].args).toMatchObject({ gameDirectory: FOLDER });
  await expect(status(page)).toHaveText('Stock client files repaired. Resolve the extra files next.');
  await expect(page.locator('#btn-move-setup-extras')).toBeVisible();
  await expect(page.locator('#btn-delete-setup-extras')).toBeVisible();
  await expect(complete(page)).toBeHidden();
  expect(await launcher.calls('prepare_game_directory')).toEqual([]);
});

// The browser fires `change` when the field loses focus, and under load that can come after the
// check that Enter started has ended; the same text is not checked again, so the click that blurred
// the field does what it says.
test('a folder checked with Enter is not checked again when the field loses focus late', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection({ repairFiles: [file('Data/expansion4.MPQ', 1048576, 'game-files')] }) },
    repair_setup_stock: { value: inspection() },
  });
  await checkFolder(page, 'existing');
  await expect(status(page)).toHaveText('Repair the game files before continuing.');
  await page.locator('#prompt-game-directory').dispatchEvent('change');
  await complete(page).click();
  await expect(status(page)).toHaveText('Stock client files repaired. Continue to configure the installation.');
  expect(await launcher.calls('inspect_setup_directory')).toHaveLength(1);
  expect(await launcher.calls('repair_setup_stock')).toHaveLength(1);

  // An edit makes the text a new folder, which the next loss of focus checks.
  await page.locator('#prompt-game-directory').fill(`${FOLDER}x`);
  await page.locator('#prompt-game-directory').dispatchEvent('change');
  await expect.poll(async () => (await launcher.calls('inspect_setup_directory')).length).toBe(2);
});

test('required files that are not hosted end the check as a warning without a final button', async ({ launcher, page }) => {
  await openSetup(launcher, page, { inspect_setup_directory: { value: inspection({ unavailableFiles: ['Data/enUS/locale-enUS.MPQ'] }) } });
  await checkFolder(page, 'existing');
  await expect(status(page)).toHaveText('Required client files are not hosted. Choose another installation.');
  await expect(health(page)).toContainText('These required files are not hosted:\n• Data\\enUS\\locale-enUS.MPQ');
  await expect(complete(page)).toBeHidden();
});

test('the findings list every extra file but at most eight files to repair', async ({ launcher, page }) => {
  const extras = Array.from({ length: 10 }, (_, index) => `Data/extra-${index}.MPQ`);
  const repairs = Array.from({ length: 9 }, (_, index) => file(`Data/stock-${index}.MPQ`, 1073741824, 'game-files'));
  await openSetup(launcher, page, { inspect_setup_directory: { value: inspection({ extraFiles: extras, repairFiles: repairs }) } });
  await checkFolder(page, 'clone');
  const text = await health(page).textContent();
  expect(text).toContain('9 game files are missing or differ from the hosted client. The clone will download hosted copies (9.00 GB).');
  expect(text).toContain('• Data\\stock-7.MPQ\n…and 1 more');
  expect(text).not.toContain('stock-8');
  expect(text).toContain('These extra MPQ/DLL files will not be copied into the clone:');
  for (const extra of extras) expect(text).toContain(`• ${extra.replace('/', '\\')}`);
});

test('editing the folder after a check hides the findings and offers Check folder', async ({ launcher, page }) => {
  await openSetup(launcher, page, { inspect_setup_directory: { value: inspection({ extraFiles: ['dbghelp.dll'] }) } });
  await checkFolder(page, 'existing');
  await expect(page.locator('#btn-delete-setup-extras')).toBeVisible();
  await page.locator('#prompt-game-directory').pressSequentially('x');
  await expect(health(page)).toBeHidden();
  await expect(page.locator('#btn-delete-setup-extras')).toBeHidden();
  await expect(complete(page)).toBeHidden();
  await expect(page.locator('#btn-setup-recheck')).toBeVisible();
});

test('the clone location keeps its folder name under a newly chosen parent', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection() },
    'dialog|open': [{ value: 'E:\\Backups\\' }, { value: '/srv/games/' }, { value: null }],
  });
  await checkFolder(page, 'clone');
  const field = page.locator('#setup-clone-destination');
  await expect(field).toHaveValue('D:\\Games\\World of Warcraft 5.4.8 - Velmoran');
  await expect(status(page)).toHaveText('Clone source check complete');
  await page.locator('#btn-browse-clone-destination').click();
  await expect(field).toHaveValue('E:\\Backups\\World of Warcraft 5.4.8 - Velmoran');
  expect((await launcher.calls('dialog|open'))[0].args).toEqual({ directory: true, title: 'Choose a parent folder for the clone', defaultPath: FOLDER });
  await page.locator('#btn-browse-clone-destination').click();
  await expect(field).toHaveValue('/srv/games/World of Warcraft 5.4.8 - Velmoran');
  await page.locator('#btn-browse-clone-destination').click();
  await launcher.settle();
  await expect(field).toHaveValue('/srv/games/World of Warcraft 5.4.8 - Velmoran');
  await expect(complete(page)).toHaveText('Clone and configure');
});

test('deleting extra files asks first with their count; declining sends nothing', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection({ extraFiles: ['dbghelp.dll'] }) },
    'dialog|confirm': [{ value: false }, { value: true }],
    resolve_setup_extras: {
      value: { inspection: inspection(), inspectionError: null, action: 'delete', completedFiles: ['dbghelp.dll'], failedFiles: [], remainingFiles: [], destination: null, cancelled: false },
    },
  });
  await checkFolder(page, 'existing');
  await page.locator('#btn-delete-setup-extras').click();
  await launcher.waitForCalls('dialog|confirm');
  expect((await launcher.calls('dialog|confirm'))[0].args.text).toBe('Permanently delete 1 unexpected DLL/MPQ files from this game folder?');
  await launcher.settle();
  expect(await launcher.calls('resolve_setup_extras')).toEqual([]);
  await page.locator('#btn-delete-setup-extras').click();
  await expect(status(page)).toHaveText('Deleted 1 extra file');
  expect((await launcher.calls('resolve_setup_extras'))[0].args).toMatchObject({ gameDirectory: FOLDER, action: 'delete' });
  await expect(complete(page)).toHaveText('Continue');
});

test('a failed extra-file move clears the check so the folder must be checked again', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection({ extraFiles: ['dbghelp.dll'] }) },
    resolve_setup_extras: { error: 'The game client is running. Close all game clients before updating files.' },
  });
  await checkFolder(page, 'existing');
  await page.locator('#btn-move-setup-extras').click();
  await expect(status(page)).toHaveText('Extra file move failed: The game client is running. Close all game clients before updating files.');
  await expect(status(page)).toHaveClass(/settings-status-error/);
  await expect(page.locator('#btn-setup-recheck')).toBeVisible();
  await expect(page.locator('#error-modal')).toBeHidden();
});

test('an inspection answer for an earlier state of the dialog is dropped', async ({ launcher, page }) => {
  await openSetup(launcher, page, { inspect_setup_directory: { hold: true } });
  await checkFolder(page, 'existing');
  await launcher.held('inspect_setup_directory');
  await expect(page.locator('#btn-setup-cancel')).toBeVisible();
  await launcher.call('setup', 'resetSetup', 'existing');
  await launcher.answer('inspect_setup_directory', { value: inspection({ extraFiles: ['dbghelp.dll'] }) });
  await expect(page.locator('#btn-setup-cancel')).toBeHidden();
  await expect(health(page)).toBeHidden();
  await expect(status(page)).toHaveText('Choose a valid 5.4.8 installation folder');
});

test('a folder prepared but not checked ends as a warning with the retry offer and an error dialog', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection() },
    prepare_game_directory: { value: records.settings({ gameDirectory: FOLDER }) },
    get_game_directory_status: [{ value: records.notConfigured() }, { value: records.gameStatus({ path: FOLDER }) }],
    check_for_updates: { error: 'The update server could not be reached.' },
  });
  await checkFolder(page, 'existing');
  await complete(page).click();
  const message = `Existing installation setup completed at ${FOLDER}. Final check failed: The update server could not be reached.`;
  await expect(page.locator('#error-modal-title')).toHaveText('Installation complete; final check failed');
  await expect(page.locator('#error-modal-message')).toHaveText(message);
  await expect(page.locator('#update-status-label')).toHaveText('Existing setup needs attention');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Retry Update check');
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  await expect(page.locator('#setting-game-directory')).toHaveValue(FOLDER);
});

test('stopping the final step before the folder is prepared does not reopen the dialog', async ({ launcher, page }) => {
  await openSetup(launcher, page, { inspect_setup_directory: { value: inspection() }, prepare_game_directory: { hold: true } });
  await checkFolder(page, 'existing');
  await complete(page).click();
  const operationId = await launcher.operationId('prepare_game_directory');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Stop');
  await page.locator('#btn-check-updates').click();
  expect((await launcher.calls('cancel_download'))[0].args).toEqual({ operationId });
  await launcher.answer('prepare_game_directory', { error: 'Operation cancelled', kind: 'cancelled' });
  await expect(page.locator('#update-status-label')).toHaveText('Existing setup stopped');
  await launcher.settle();
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  await expect(status(page)).toHaveText('Existing installation setup stopped');
});

test('a failed final step reopens the dialog with its state and the failure', async ({ launcher, page }) => {
  await openSetup(launcher, page, {
    inspect_setup_directory: { value: inspection() },
    prepare_game_directory: { error: 'Resolve every unexpected DLL and MPQ before continuing.' },
  });
  await checkFolder(page, 'existing');
  await complete(page).click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(status(page)).toHaveText('Existing installation setup failed: Resolve every unexpected DLL and MPQ before continuing.');
  await expect(page.locator('#prompt-game-directory')).toHaveValue(FOLDER);
  await expect(complete(page)).toHaveText('Continue');
  await expect(page.locator('#error-modal')).toBeHidden();
});

test('arrow keys, Home and End move between the setup modes', async ({ launcher, page }) => {
  await openSetup(launcher, page, { new_client_download_size: { value: 1073741824 } });
  await page.locator('[data-setup-mode="existing"]').click();
  await page.locator('[data-setup-mode="existing"]').press('ArrowRight');
  await expect(page.locator('[data-setup-mode="clone"]')).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator('[data-setup-mode="clone"]')).toBeFocused();
  await page.locator('[data-setup-mode="clone"]').press('ArrowLeft');
  await expect(page.locator('[data-setup-mode="existing"]')).toHaveAttribute('aria-selected', 'true');
  await page.locator('[data-setup-mode="existing"]').press('ArrowLeft');
  await expect(page.locator('[data-setup-mode="new"]')).toHaveAttribute('aria-selected', 'true');
  await expect(status(page)).toHaveText('Download size: 1.0 GiB.');
  await page.locator('[data-setup-mode="new"]').press('Home');
  await expect(page.locator('[data-setup-mode="existing"]')).toHaveAttribute('aria-selected', 'true');
});
