// Dialogs hold the keyboard: the page behind an open dialog takes no focus, clicks or keys, Tab
// goes round the dialog's own controls, and no second dialog opens under or over it, except the
// error dialog, which tells a failure above the dialog it happened in.
import { test, expect, records } from './support/launcher.mjs';

function unconfigured() {
  return {
    load_launcher_settings: { value: records.settings({ gameDirectory: null }) },
    get_game_directory_status: [{ value: records.notConfigured() }],
  };
}

async function openSetup(launcher, page) {
  await launcher.open({ responses: unconfigured() });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
}

// Where the keyboard is: the focused element's id (a setup mode's name, else its tag) and the
// dialog box it lies in, if any.
function focusState(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    return {
      element: active?.id || active?.dataset.setupMode || active?.tagName || null,
      box: active?.closest('.modal-content')?.id ?? null,
    };
  });
}

// Presses a key `count` times and gives where the keyboard was after each press.
async function pressAndTrace(page, key, count) {
  const trace = [];
  for (let press = 0; press < count; press += 1) {
    await page.keyboard.press(key);
    trace.push(await focusState(page));
  }
  return trace;
}

const BEHIND = ['#title-bar', '#btn-account', '#btn-settings', '#btn-play', '.nav-tab[data-tab="website"]'];

function inertBehind(page) {
  return page.evaluate((selectors) => selectors.map((selector) => document.querySelector(selector).closest('[inert]') !== null), BEHIND);
}

test('the setup dialog keeps Tab and Shift+Tab among its own controls and the page behind is inert', async ({ launcher, page }) => {
  await openSetup(launcher, page);
  expect((await focusState(page)).box).toBe('game-directory-modal-content');
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => true));
  await page.locator('[data-setup-mode="clone"]').click();
  await page.locator('#prompt-game-directory').fill('C:\\Games\\WoW');

  // Twice round the dialog's five controls in each direction, in their order on the page.
  const round = ['game-directory-modal-close', 'clone', 'prompt-game-directory', 'btn-browse-prompt-game-directory', 'btn-setup-recheck'];
  await page.locator('#game-directory-modal-close').focus();
  const forward = await pressAndTrace(page, 'Tab', 10);
  expect(forward.filter((place) => place.box !== 'game-directory-modal-content')).toEqual([]);
  expect(forward.map((place) => place.element)).toEqual([...round.slice(1), ...round, round[0]]);
  const backward = await pressAndTrace(page, 'Shift+Tab', 10);
  const reversed = [...round].reverse();
  expect(backward.map((place) => place.element)).toEqual([...reversed, ...reversed]);

  // The page behind takes no focus even when asked for it directly.
  await page.locator('#btn-account').evaluate((button) => button.focus());
  expect((await focusState(page)).box).toBe('game-directory-modal-content');
});

test('a press that reaches the account button behind the setup dialog opens nothing under it', async ({ launcher, page }) => {
  await openSetup(launcher, page);
  await page.locator('#btn-account').evaluate((button) => button.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  await page.keyboard.press('Enter');
  await launcher.settle();
  await expect(page.locator('#account-modal')).toBeHidden();
  await expect(page.locator('#account-modal')).toHaveAttribute('aria-hidden', 'true');
  await expect(page.locator('#game-directory-modal')).toBeVisible();
});

test('the error dialog takes the keyboard on OK and Tab goes round its close button and OK', async ({ launcher, page }) => {
  await launcher.open({ responses: { get_game_directory_status: { error: 'Launcher settings are invalid' } } });
  await expect(page.locator('#error-modal-title')).toHaveText('Game folder unavailable');
  expect(await focusState(page)).toEqual({ element: 'error-modal-ok', box: 'error-modal-content' });
  expect((await pressAndTrace(page, 'Tab', 4)).map((place) => place.element)).toEqual([
    'error-modal-close',
    'error-modal-ok',
    'error-modal-close',
    'error-modal-ok',
  ]);
  expect((await pressAndTrace(page, 'Shift+Tab', 3)).map((place) => place.element)).toEqual([
    'error-modal-close',
    'error-modal-ok',
    'error-modal-close',
  ]);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect(page.locator('#error-modal')).toBeHidden();
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => false));
});

test('an error inside the setup dialog opens above it, holds the keyboard, and hands it back on OK', async ({ launcher, page }) => {
  await openSetup(launcher, page);
  const mode = page.locator('[data-setup-mode="existing"]');
  await mode.focus();
  await launcher.call('dialogs', 'showErrorDialog', 'Could not stop the installation check: boom', 'Could not stop action');
  await expect(page.locator('#error-modal')).toBeVisible();
  expect(await focusState(page)).toEqual({ element: 'error-modal-ok', box: 'error-modal-content' });
  const inertSetup = await page.locator('#game-directory-modal').evaluate((overlay) => overlay.inert);
  expect(inertSetup).toBe(true);
  const trace = await pressAndTrace(page, 'Tab', 5);
  expect(trace.filter((place) => place.box !== 'error-modal-content')).toEqual([]);

  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
  await expect(page.locator('#game-directory-modal')).toBeVisible();
  await expect(mode).toBeFocused();
  expect(await page.locator('#game-directory-modal').evaluate((overlay) => overlay.inert)).toBe(false);
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => true));
});

test('a closed dialog gives the keyboard back to the control that opened it', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await page.locator('#btn-account').focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#account-modal')).toBeVisible();
  expect((await focusState(page)).box).toBe('account-modal-content');
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => true));
  await page.locator('#account-modal-close').click();
  await expect(page.locator('#account-modal')).toBeHidden();
  await expect(page.locator('#btn-account')).toBeFocused();
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => false));
});

test('the required launcher update takes the keyboard and nothing opens above it', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_launcher_update: { value: records.launcherUpdateInfo({ available: true, version: '1.0.26' }) } } });
  await expect(page.locator('#launcher-update-modal')).toBeVisible();
  expect(await focusState(page)).toEqual({ element: 'launcher-update-modal-button', box: 'launcher-update-modal-content' });
  expect(await inertBehind(page)).toEqual(BEHIND.map(() => true));
  expect((await pressAndTrace(page, 'Tab', 3)).map((place) => place.element)).toEqual([
    'launcher-update-modal-close',
    'launcher-update-modal-button',
    'launcher-update-modal-close',
  ]);
  await launcher.call('dialogs', 'showErrorDialog', 'Something else');
  await expect(page.locator('#error-modal')).toBeHidden();
  await expect(page.locator('#launcher-update-modal-close')).toBeFocused();
});
