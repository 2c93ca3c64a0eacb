// The start-up sequence and its failures.
import { test, expect, records } from './support/launcher.mjs';

test('starts with the launcher check, then sign-in, realm, settings, folder and the update check', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await expect(page.locator('#update-status-label')).toHaveText('Game is up to date');
  expect(await launcher.commands()).toEqual([
    'window|center',
    'get_addon_catalog',
    'check_launcher_update',
    'restore_website_session',
    'fetch_realm_status',
    'load_launcher_settings',
    'get_game_directory_status',
    'get_game_directory_status',
    'check_for_updates',
  ]);
  const check = (await launcher.calls('check_launcher_update'))[0].args;
  expect(check).toEqual({});
  await expect(page.locator('#realm-status-pill')).toHaveText('Online');
  await expect(page.locator('#realm-total-characters')).toHaveText('400');
  await expect(page.locator('#realm-alliance-bar')).toHaveCSS('width', /px$/);
  const widths = await page.evaluate(() => ['realm-alliance-bar', 'realm-horde-bar'].map((id) => document.getElementById(id).style.width));
  expect(widths).toEqual(['75%', '25%']);
  await expect(page.locator('#game-directory-modal')).toBeHidden();
});

test('a failed launcher check shows no dialog and the start-up goes on', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_launcher_update: { error: 'Failed to check for launcher updates: timed out' } } });
  await launcher.idle();
  await expect(page.locator('#error-modal')).toBeHidden();
  await expect(page.locator('#btn-launcher-update')).toHaveText('Check Launcher');
  expect(await launcher.tip('#btn-launcher-update')).toBe('Failed to check for launcher updates: timed out');
  await launcher.waitForCalls('check_for_updates');
});

test('no folder configured: no update check, no setup dialog, PLAY reads CONFIGURE', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: records.settings({ gameDirectory: null }) },
      get_game_directory_status: { value: records.notConfigured() },
    },
  });
  await launcher.idle();
  expect(await launcher.calls('check_for_updates')).toEqual([]);
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  await expect(page.locator('#btn-play .play-btn-label')).toHaveText('CONFIGURE');
  await expect(page.locator('#update-status-label')).toHaveText('Choose a game folder');
  await expect(page.locator('#btn-check-updates')).toBeDisabled();
  await expect(page.locator('#setting-game-directory-status')).toHaveClass('settings-status settings-status-warning');
});

test('a configured folder that is gone gets no automatic check and an error-coloured status line', async ({ launcher, page }) => {
  const gone = records.gameStatus({ exists: false, hasClientStructure: false, hasGameExecutable: false, hasMopData: false, message: 'Selected game directory no longer exists.' });
  await launcher.open({ responses: { get_game_directory_status: { value: gone } } });
  await launcher.idle();
  expect(await launcher.calls('check_for_updates')).toEqual([]);
  const line = page.locator('#setting-game-directory-status');
  await expect(line).toHaveText('Selected game directory no longer exists.');
  await expect(line).toHaveClass('settings-status settings-status-error');
  expect(await launcher.tip('#btn-check-updates')).toBe('Selected game directory no longer exists.');
});

test('unreadable settings open the error dialog with the reset button, which a later dialog hides', async ({ launcher, page }) => {
  await launcher.open({ responses: { load_launcher_settings: { error: 'Launcher settings are invalid: duplicate field `gameDirectory`' } } });
  await expect(page.locator('#error-modal-title')).toHaveText('Launcher settings unavailable');
  await expect(page.locator('#error-modal-message')).toHaveText('Could not load launcher settings: Launcher settings are invalid: duplicate field `gameDirectory`');
  await expect(page.locator('#btn-reset-launcher-settings')).toBeVisible();
  await launcher.settle();
  expect(await launcher.calls('get_game_directory_status')).toEqual([]);
  await expect(page.locator('#play-disabled-reason')).toHaveText('Launcher settings could not be loaded');
  await launcher.call('dialogs', 'showErrorDialog', 'Something else');
  await expect(page.locator('#error-modal-title')).toHaveText('Error');
  await expect(page.locator('#btn-reset-launcher-settings')).toBeHidden();
});

test('a folder status that cannot be read is reported without the reset button', async ({ launcher, page }) => {
  await launcher.open({ responses: { get_game_directory_status: { error: 'Launcher settings are invalid' } } });
  await expect(page.locator('#error-modal-title')).toHaveText('Game folder unavailable');
  await expect(page.locator('#error-modal-message')).toHaveText('Could not read the configured game folder: Launcher settings are invalid');
  await expect(page.locator('#btn-reset-launcher-settings')).toBeHidden();
  await launcher.settle();
  expect(await launcher.calls('check_for_updates')).toEqual([]);
});

test('the realm status is asked for every 60 seconds, also while an action runs', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_for_updates: { hold: true }, fetch_realm_status: [{ value: records.realm() }, { error: 'boom' }] } });
  await launcher.held('check_for_updates');
  expect((await launcher.calls('fetch_realm_status')).length).toBe(1);
  await launcher.runFor(59000);
  expect((await launcher.calls('fetch_realm_status')).length).toBe(1);
  await launcher.runFor(1000);
  await launcher.waitForCalls('fetch_realm_status', 2);
  await expect(page.locator('#realm-status-pill')).toHaveText('Unavailable');
  await expect(page.locator('#realm-status-card')).toHaveAttribute('data-status', 'unknown');
  await expect(page.locator('#realm-status-pill')).toHaveClass('realm-status-pill realm-status-pill-offline');
  await expect(page.locator('#realm-online-players')).toHaveText('—');
  await launcher.runFor(60000);
  await launcher.waitForCalls('fetch_realm_status', 3);
  await expect(page.locator('#realm-status-pill')).toHaveText('Online');
});

test('realm counts: a missing total is the sum of the factions and empty factions split evenly', async ({ launcher, page }) => {
  await launcher.open({ responses: { fetch_realm_status: { value: records.realm({ online: false, allianceCharacters: 0, hordeCharacters: 0, totalCharacters: 12345 }) } } });
  await expect(page.locator('#realm-status-pill')).toHaveText('Offline');
  await expect(page.locator('#realm-total-characters')).toHaveText('12,345');
  const widths = await page.evaluate(() => ['realm-alliance-bar', 'realm-horde-bar'].map((id) => document.getElementById(id).style.width));
  expect(widths).toEqual(['50%', '50%']);
});

test('an add-on catalog of another schema leaves the notice and the button disabled', async ({ launcher, page }) => {
  await launcher.open({ responses: { get_addon_catalog: { value: { schemaVersion: 2, status: 'ready', message: 'Browse 40 add-ons' } } } });
  await launcher.idle();
  await expect(page.locator('#addon-catalog-status')).toHaveText('Under development');
  await expect(page.locator('#btn-browse-addons')).toBeDisabled();
  await expect(page.locator('#btn-browse-addons')).toHaveAttribute('aria-disabled', 'true');
});
