// The launcher's own update: the required-update dialog, its installation states and failures.
import { test, expect, records } from './support/launcher.mjs';

const available = { value: records.launcherUpdateInfo({ available: true, version: '1.0.26' }) };

async function ui(page) {
  return {
    title: await page.locator('#btn-launcher-update').textContent(),
    dialog: await page.locator('#launcher-update-modal').isVisible(),
    message: await page.locator('#launcher-update-modal-message').textContent(),
    button: (await page.locator('#launcher-update-modal-button').getAttribute('aria-label')) ?? (await page.locator('#launcher-update-modal-button').textContent()),
    progress: (await page.locator('#launcher-update-modal-progress').isVisible())
      ? ((await page.locator('#launcher-update-modal-progress-text').getAttribute('aria-label')) ?? (await page.locator('#launcher-update-modal-progress-text').textContent()))
      : null,
    indeterminate: await page.locator('#launcher-update-modal-progress-fill').evaluate((fill) => fill.classList.contains('progress-fill--indeterminate')),
  };
}

test('an update found at start blocks the page: the backdrop does nothing and the X closes the launcher', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_launcher_update: available } });
  await expect(page.locator('#launcher-update-modal')).toBeVisible();
  const state = await ui(page);
  expect(state).toMatchObject({ title: 'Update Launcher', message: 'A new update is available.', button: 'Update Launcher', progress: null });
  expect(await launcher.tip('#btn-launcher-update')).toBe('Launcher 1.0.26 is available. Current version: 1.0.25.');
  await page.locator('#launcher-update-modal .modal-backdrop').click({ position: { x: 5, y: 5 }, force: true });
  await expect(page.locator('#launcher-update-modal')).toBeVisible();
  await page.locator('#launcher-update-modal-close').click();
  await launcher.waitForCalls('window|close');
  await launcher.settle();
  expect(await launcher.commands()).toEqual(['window|center', 'get_addon_catalog', 'check_launcher_update', 'window|close']);
});

const INSTALL_CASES = [
  {
    name: 'progress without a size runs indeterminate',
    events: [['launcher-update-progress', { chunkLength: 1000, contentLength: null }]],
    expected: { title: 'Installing', button: 'Installing…', progress: '…', indeterminate: true },
    tip: 'Downloading launcher update...',
  },
  {
    name: 'progress with a size shows the percent',
    events: [['launcher-update-progress', { chunkLength: 2500, contentLength: 10000 }]],
    expected: { title: '25%', button: 'Installing… 25%', progress: '25%', indeterminate: false },
    tip: 'Downloading launcher update... 25%',
  },
  {
    name: 'more bytes than announced stay at 100 percent',
    events: [
      ['launcher-update-progress', { chunkLength: 8000, contentLength: 10000 }],
      ['launcher-update-progress', { chunkLength: 8000 }],
    ],
    expected: { title: '100%', button: 'Installing… 100%', progress: '100%' },
  },
  {
    name: 'the ready event before the answer finishes the view',
    events: [['launcher-update-ready', null]],
    expected: {
      title: 'Starting',
      button: 'Finishing…',
      progress: '100%',
      indeterminate: false,
      message: 'The update is ready. Windows is finishing the installation.',
    },
    tip: 'Launcher update downloaded. Finishing installation...',
  },
];

for (const item of INSTALL_CASES) {
  test(`launcher update installation: ${item.name}`, async ({ launcher, page }) => {
    await launcher.open({ responses: { check_launcher_update: available, install_launcher_update: { hold: true } } });
    await page.locator('#launcher-update-modal-button').click();
    const args = await launcher.held('install_launcher_update');
    expect(args.operationId).toMatch(/^[0-9a-f-]{36}$/);
    await expect(page.locator('#launcher-update-modal-message')).toHaveText(
      'Downloading the required launcher update. The launcher will close while Windows installs it.',
    );
    for (const [event, payload] of item.events) await launcher.emit(event, payload);
    await launcher.settle();
    expect(await ui(page)).toMatchObject(item.expected);
    if (item.tip) expect(await launcher.tip('#btn-launcher-update')).toBe(item.tip);
    await expect(page.locator('#launcher-update-modal-button')).toBeDisabled();
  });
}

test('a failed installation shows its text in the dialog and Try Again checks and installs again', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_launcher_update: available,
      install_launcher_update: [{ error: 'Failed to install launcher update: signature mismatch' }, { hold: true }],
    },
  });
  await page.locator('#launcher-update-modal-button').click();
  await expect(page.locator('#launcher-update-modal-message')).toHaveText('Failed to install launcher update: signature mismatch');
  await expect(page.locator('#launcher-update-modal-button')).toHaveText('Try Again');
  await expect(page.locator('#error-modal')).toBeHidden();
  await page.locator('#launcher-update-modal-button').click();
  await launcher.held('install_launcher_update');
  expect((await launcher.calls('check_launcher_update')).length).toBe(2);
  expect((await launcher.calls('install_launcher_update')).length).toBe(2);
});

test('a title-bar check that fails without a required update shows the error dialog', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await launcher.set('check_launcher_update', { error: 'Failed to check for launcher updates: connection refused' });
  await page.locator('#btn-launcher-update').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Error');
  await expect(page.locator('#error-modal-message')).toHaveText('Failed to check for launcher updates: connection refused');
  await expect(page.locator('#btn-launcher-update')).toHaveText('Check Launcher');
  expect(await launcher.tip('#btn-launcher-update')).toBe('Failed to check for launcher updates: connection refused');
});

test('a later check that finds an update blocks PLAY; one that finds none clears the block', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await expect(page.locator('#btn-play')).toBeEnabled();
  await launcher.set('check_launcher_update', available);
  await page.locator('#btn-launcher-update').click();
  await expect(page.locator('#launcher-update-modal')).toBeVisible();
  await expect(page.locator('#btn-play')).toBeDisabled();
  await expect(page.locator('#play-disabled-reason')).toHaveText('Update the launcher before playing');
  await launcher.set('check_launcher_update', { value: records.launcherUpdateInfo() });
  await launcher.call('launcher-update', 'runLauncherUpdateCheck', {});
  await expect(page.locator('#launcher-update-modal')).toBeHidden();
  await expect(page.locator('#btn-play')).toBeEnabled();
  expect(await launcher.tip('#btn-launcher-update')).toBe('Launcher is up to date. Current version: 1.0.25.');
});
