// While the start-up has not run a step yet, the page shows that it waits for it, never a
// failure that did not happen.
import { test, expect, records } from './support/launcher.mjs';

async function shown(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const reason = document.getElementById('play-disabled-reason');
    return {
      realm: text('realm-status-pill'),
      realmStatus: document.getElementById('realm-status-card').dataset.status,
      account: text('account-nav-label'),
      accountDisabled: document.getElementById('btn-account').disabled,
      play: document.querySelector('#btn-play .play-btn-label').textContent,
      playDisabled: document.getElementById('btn-play').disabled,
      configureLook: document.getElementById('btn-play').classList.contains('play-btn--configure'),
      reason: reason.classList.contains('hidden') ? null : reason.getAttribute('aria-label') ?? reason.textContent,
      status: document.getElementById('update-status-label').getAttribute('aria-label') ?? text('update-status-label'),
    };
  });
}

test('each start-up step shows a waiting state until it has answered', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_launcher_update: [{ hold: true }],
      restore_website_session: [{ hold: true }],
      fetch_realm_status: [{ hold: true }],
      load_launcher_settings: [{ hold: true }],
      get_game_directory_status: [{ hold: true }],
    },
  });

  await launcher.held('check_launcher_update');
  expect(await shown(page)).toEqual({
    realm: 'Checking',
    realmStatus: 'checking',
    account: 'Checking…',
    accountDisabled: true,
    play: 'PLAY',
    playDisabled: true,
    configureLook: false,
    reason: 'Checking for a launcher update…',
    status: 'Checking for a launcher update…',
  });

  await launcher.answer('check_launcher_update', { value: records.launcherUpdateInfo() });
  await launcher.held('load_launcher_settings');
  await launcher.held('restore_website_session');
  await launcher.held('fetch_realm_status');
  const loading = {
    realm: 'Checking',
    realmStatus: 'checking',
    account: 'Signing in…',
    accountDisabled: true,
    play: 'PLAY',
    playDisabled: true,
    configureLook: false,
    reason: 'Loading launcher settings…',
    status: 'Loading launcher settings…',
  };
  expect(await shown(page)).toEqual(loading);
  expect(await launcher.tip('#btn-check-updates')).toBe('Loading launcher settings…');
  expect(await launcher.tip('#btn-open-addons-folder')).toBe('Loading launcher settings…');

  await launcher.answer('load_launcher_settings', { value: records.settings() });
  await launcher.held('get_game_directory_status');
  expect(await shown(page)).toEqual(loading);

  await launcher.answer('restore_website_session', { value: records.account() });
  await launcher.answer('fetch_realm_status', { value: records.realm() });
  await launcher.answer('get_game_directory_status', { value: records.gameStatus() });
  await launcher.idle();
  const done = await shown(page);
  expect(done.realm).toBe('Online');
  expect(done.account).toBe(records.account().displayName);
  expect(done.accountDisabled).toBe(false);
  expect(done.play).toBe('PLAY');
  expect(done.playDisabled).toBe(false);
  await expect(page.locator('#update-status-label')).toHaveText('Game is up to date');
});

test('a required launcher update keeps the waiting states behind its dialog', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_launcher_update: { value: records.launcherUpdateInfo({ available: true, version: '1.0.26' }) } } });
  await expect(page.locator('#launcher-update-modal')).toBeVisible();
  await launcher.settle();
  const behind = await shown(page);
  expect(behind.realm).toBe('Checking');
  expect(behind.account).toBe('Checking…');
  expect(behind.play).toBe('PLAY');
  expect(behind.reason).toBe('Update the launcher before playing');
  expect(behind.status).toBe('Update the launcher before playing');
});

test('no folder configured reads CONFIGURE only once the folder status has answered', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: records.settings({ gameDirectory: null }) },
      get_game_directory_status: [{ hold: true }],
    },
  });
  await launcher.held('get_game_directory_status');
  expect((await shown(page)).play).toBe('PLAY');
  await launcher.answer('get_game_directory_status', { value: records.notConfigured() });
  await launcher.idle();
  await expect(page.locator('#btn-play .play-btn-label')).toHaveText('CONFIGURE');
  await expect(page.locator('#update-status-label')).toHaveText('Choose a game folder');
  await expect(page.locator('#btn-play')).toBeEnabled();
});

// What a player sees of the controls that follow the start-up: their state in the document and
// how the style sheet draws it.
async function looks(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    const text = (element) => (element.dataset.animatedDots ? element.getAttribute('aria-label') : element.textContent.trim());
    const drawn = (element) => {
      const style = getComputedStyle(element);
      return { display: style.display, opacity: style.opacity, background: style.backgroundImage, color: style.backgroundColor };
    };
    const control = (id) => {
      const element = byId(id);
      return { disabled: element.disabled, classes: [...element.classList].sort().join(' '), drawn: drawn(element) };
    };
    const shownIcon = (id) => [...byId(id).querySelectorAll('[data-icon]')].filter((icon) => !icon.classList.contains('hidden')).map((icon) => icon.dataset.icon);
    return {
      play: { ...control('btn-play'), label: text(document.querySelector('#btn-play .play-btn-label')) },
      playReason: { classes: byId('play-disabled-reason').className, text: text(byId('play-disabled-reason')) },
      check: { ...control('btn-check-updates'), label: text(document.querySelector('#btn-check-updates .action-bar-btn-label')), icons: shownIcon('btn-check-updates') },
      restore: control('btn-restore-files'),
      status: { classes: byId('update-status-label').className, text: text(byId('update-status-label')) },
      addons: control('btn-open-addons-folder'),
      launcherUpdate: { ...control('btn-launcher-update'), label: text(byId('btn-launcher-update')), busy: byId('btn-launcher-update').getAttribute('aria-busy') },
      realm: { status: byId('realm-status-card').dataset.status, pill: text(byId('realm-status-pill')) },
      account: { ...control('btn-account'), label: text(byId('account-nav-label')) },
    };
  });
}

// The window paints the document before its script has run: the document's own state must be
// the state the script sets while it waits for its first answer, never an enabled PLAY or check.
test('the document before any script looks as the page does while its start-up waits', async ({ launcher, page, server }) => {
  await page.route('**/js/main.js', (route) => route.abort());
  await page.goto(`${server.url}/index.html`);
  await page.waitForLoadState('load');
  const before = await looks(page);
  await page.unroute('**/js/main.js');

  await launcher.open({ responses: { check_launcher_update: [{ hold: true }] } });
  await launcher.held('check_launcher_update');
  await launcher.settle();
  expect(before).toEqual(await looks(page));
});
