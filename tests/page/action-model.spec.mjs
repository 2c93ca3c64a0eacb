// The action model and the main bar: states, PLAY's reasons, stop, retry and the text helpers.
import { test, expect, records } from './support/launcher.mjs';

const { gameStatus, updateResult, settings } = records;

async function mainBar(page) {
  const check = page.locator('#btn-check-updates');
  const restore = page.locator('#btn-restore-files');
  const play = page.locator('#btn-play');
  const label = page.locator('#update-status-label');
  const reason = page.locator('#play-disabled-reason');
  return {
    check: (await check.isVisible()) ? (await check.locator('.action-bar-btn-label').textContent()) : null,
    checkDisabled: await check.isDisabled(),
    restore: (await restore.isVisible()) ? (await restore.locator('.action-bar-btn-label').textContent()) : null,
    label: (await label.getAttribute('aria-label')) ?? (await label.textContent()),
    tone: (await label.getAttribute('class')).replace('update-status-label', '').trim(),
    play: await play.locator('.play-btn-label').textContent(),
    playDisabled: await play.isDisabled(),
    reason: (await reason.isVisible()) ? ((await reason.getAttribute('aria-label')) ?? (await reason.textContent())) : null,
  };
}

const STATE_CASES = [
  {
    name: 'an up-to-date client',
    check: updateResult(),
    expected: { check: 'Check Updates', checkDisabled: false, restore: null, label: 'Game is up to date', tone: 'up-to-date', play: 'PLAY', playDisabled: false, reason: null },
  },
  {
    name: 'a hosted update',
    check: updateResult({ upToDate: false, updateAvailable: true, updateVersion: '18414.2', filesToDownload: [records.file('Velmoran.exe')] }),
    expected: { check: 'Update now', restore: null, label: 'New patch available', tone: 'updates-needed', playDisabled: true, reason: 'Install the available update first' },
  },
  {
    name: 'a hosted update while the game runs',
    status: { gameClientRunning: true },
    check: updateResult({ upToDate: false, updateAvailable: true, updateVersion: '18414.2' }),
    expected: { check: 'Update now', playDisabled: false, reason: null },
  },
  {
    name: 'an installed-update record that needs recovery',
    check: updateResult({ upToDate: false, restoreNeeded: true, repairNotice: 'The installed update record needs to be recovered.' }),
    expected: {
      check: null,
      restore: 'Quick Repair',
      label: 'Update record needs Quick Repair',
      tone: 'updates-needed',
      playDisabled: true,
      reason: 'Run Quick Repair to recover the installed update record',
    },
  },
  {
    name: 'no folder configured',
    settings: { gameDirectory: null },
    status: records.notConfigured(),
    expected: { check: 'Check Updates', checkDisabled: true, label: 'Choose a game folder', tone: 'checking', play: 'CONFIGURE', playDisabled: false, reason: null },
  },
  {
    name: 'a folder that no longer exists',
    status: { exists: false, hasClientStructure: false, hasGameExecutable: false, hasMopData: false, message: 'Selected game directory no longer exists.' },
    expected: { checkDisabled: true, label: 'Game folder missing', tone: 'error', play: 'PLAY', playDisabled: true, reason: 'The selected game folder is missing' },
  },
  {
    name: 'a folder without the client layout',
    status: { hasClientStructure: false, hasGameExecutable: false, hasMopData: false },
    expected: { checkDisabled: true, label: 'Invalid game directory', tone: 'error', playDisabled: true, reason: 'This is not a compatible 5.4.8 client' },
  },
  {
    name: 'an empty install folder',
    status: { hasGameExecutable: false, hasMopData: false, executableName: null },
    expected: { playDisabled: true, reason: 'The 5.4.8 client is not installed' },
  },
  {
    name: 'a client without its executable',
    status: { hasGameExecutable: false, executableName: null },
    expected: { playDisabled: true, reason: 'Velmoran.exe is missing' },
  },
  {
    name: 'a client with incomplete build data',
    status: { hasMopData: false },
    expected: { checkDisabled: false, playDisabled: true, reason: 'Run Full Repair to restore the build 18414 data' },
  },
];

for (const item of STATE_CASES) {
  test(`main bar for ${item.name}`, async ({ launcher, page }) => {
    const status = item.status?.configured === false ? item.status : gameStatus(item.status);
    await launcher.open({
      responses: {
        load_launcher_settings: { value: settings(item.settings) },
        get_game_directory_status: { value: status },
        check_for_updates: { value: item.check ?? updateResult() },
      },
    });
    await launcher.idle();
    await expect(page.locator('#error-modal')).toBeHidden();
    const bar = await mainBar(page);
    for (const [key, value] of Object.entries(item.expected)) expect(bar[key], key).toBe(value);
  });
}

test('before the settings arrive PLAY waits for them without claiming a missing folder', async ({ launcher, page }) => {
  await launcher.open({ responses: { load_launcher_settings: { hold: true } } });
  await launcher.held('load_launcher_settings');
  const bar = await mainBar(page);
  expect(bar.play).toBe('PLAY');
  expect(bar.playDisabled).toBe(true);
  expect(bar.reason).toBe('Loading launcher settings…');
  await expect(page.locator('#btn-play')).not.toHaveClass(/play-btn--configure/);
});

test('a running action shows Stop and its message; stopping sends one cancel for its command', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_for_updates: { hold: true } } });
  const operationId = await launcher.operationId('check_for_updates');
  expect(operationId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  let bar = await mainBar(page);
  expect(bar.check).toBe('Stop');
  expect(bar.label).toBe('Checking for updates…');
  expect(bar.reason).toBe('Update check in progress');
  expect(await launcher.tip('#btn-check-updates')).toBe('Stop update check');
  await expect(page.locator('#btn-check-updates')).toHaveClass(/action-bar-btn--stop/);

  await launcher.call('actions', 'stopAction');
  await launcher.call('actions', 'stopAction');
  bar = await mainBar(page);
  expect(bar.check).toBe('Stopping…');
  expect(bar.checkDisabled).toBe(true);
  expect(bar.label).toBe('Stopping update check…');
  expect(await launcher.calls('cancel_download')).toEqual([{ cmd: 'cancel_download', args: { operationId } }]);

  await launcher.answer('check_for_updates', { error: 'Operation cancelled', kind: 'cancelled' });
  await expect(page.locator('#update-status-label')).toHaveText('Update check stopped');
  bar = await mainBar(page);
  expect(bar.tone).toBe('checking');
  expect(bar.check).toBe('Resume Update check');
  expect(await launcher.tip('#btn-check-updates')).toBe('Retry update check');
  await expect(page.locator('#error-modal')).toBeHidden();
});

test('a stop that the back end refuses leaves the action running and says so', async ({ launcher, page }) => {
  await launcher.open({
    responses: { check_for_updates: { hold: true }, cancel_download: { error: 'Launcher operation state is unavailable. Restart the launcher.' } },
  });
  await launcher.held('check_for_updates');
  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Could not stop action');
  await expect(page.locator('#error-modal-message')).toHaveText(
    'Could not stop update check: Launcher operation state is unavailable. Restart the launcher.',
  );
  const bar = await mainBar(page);
  expect(bar.check).toBe('Stop');
  expect(bar.checkDisabled).toBe(false);
});

test('a failed update check offers the retry and shows the error dialog', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_for_updates: [{ error: 'The update server could not be reached.' }] } });
  await expect(page.locator('#error-modal-title')).toHaveText('Update check failed');
  await expect(page.locator('#error-modal-message')).toHaveText('Update check failed: The update server could not be reached.');
  const bar = await mainBar(page);
  expect(bar.label).toBe('Update check failed');
  expect(bar.tone).toBe('error');
  expect(bar.check).toBe('Retry Update check');
  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#update-status-label')).toHaveText('Game is up to date');
  expect((await launcher.calls('check_for_updates')).length).toBe(2);
});

test('no action starts while the launcher update check runs', async ({ launcher, page }) => {
  await launcher.open();
  await expect(page.locator('#update-status-label')).toHaveText('Game is up to date');
  await launcher.set('check_launcher_update', { hold: true });
  await page.locator('#btn-launcher-update').click();
  await launcher.held('check_launcher_update');
  expect((await mainBar(page)).reason).toBe('Checking for a launcher update…');
  const begun = await page.evaluate(async () => (await import('/js/actions.js')).beginAction('updateCheck'));
  expect(begun).toBeNull();
  await page.locator('#btn-check-updates').click();
  await launcher.settle();
  expect((await launcher.calls('check_for_updates')).length).toBe(1);
});

test('the status label shows short results as they are and long ones by their labels', async ({ launcher }) => {
  await launcher.open();
  const cases = [
    [{ kind: 'updateCheck', status: 'success', message: 'Game is up to date' }, 'Game is up to date'],
    [{ kind: 'updateCheck', status: 'warning', message: 'x'.repeat(43) }, 'Update check needs attention'],
    [{ kind: 'setupClone', status: 'success', message: 'Clone ready: D:\\Games\\A very long folder name of the clone' }, 'Clone ready'],
    [{ kind: 'patchUpdate', status: 'success', message: 'Two\nlines' }, 'Patch update complete'],
    [{ kind: 'fullRepair', status: 'error', message: 'Full Repair failed: disk' }, 'Full Repair failed'],
    [{ kind: 'setupNew', status: 'stopped', message: 'New enUS client installation completed at D:\\x. Final check stopped' }, 'New client download: check stopped'],
    [{ kind: 'patchUpdate', status: 'stopped', message: 'Patch update downloaded. Final update check stopped' }, 'Patch update: check stopped'],
    [{ kind: 'moveExtras', status: 'stopped', message: 'Extra files resolved. Saved files moved to: _savedData Installation recheck stopped' }, 'Extra file move: check stopped'],
    [{ kind: 'deleteExtras', status: 'stopped', message: 'Extra file deletion stopped' }, 'Extra file removal stopped'],
  ];
  for (const [result, label] of cases) expect(await launcher.call('mainbar', 'actionResultLabel', result)).toBe(label);
});

test('text helpers format sizes, rates, counts, file lists and folder keys', async ({ launcher }) => {
  await launcher.open();
  const bytes = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1048575, '1024.00 KB'],
    [1048576, '1.00 MB'],
    [1073741824, '1.00 GB'],
  ];
  for (const [value, text] of bytes) expect(await launcher.call('text', 'formatBytes', value)).toBe(text);
  const rates = [
    [0, '— MB/s'],
    [-5, '— MB/s'],
    [512.4, '512 B/s'],
    [2048, '2.00 KB/s'],
    [3 * 1048576, '3.00 MB/s'],
  ];
  for (const [value, text] of rates) expect(await launcher.call('text', 'formatRate', value)).toBe(text);
  expect(await launcher.call('text', 'countNoun', 1, 'extra file')).toBe('1 extra file');
  expect(await launcher.call('text', 'countNoun', 0, 'extra file')).toBe('0 extra files');
  const nine = Array.from({ length: 9 }, (_, index) => `Data/part-${index}.MPQ`);
  const list = (await launcher.call('text', 'formatFileList', nine)).split('\n');
  expect(list).toHaveLength(9);
  expect(list[0]).toBe('• Data\\part-0.MPQ');
  expect(list[8]).toBe('…and 1 more');
  const folders = [
    ['C:\\Games\\WoW\\', 'c:/games/wow', true],
    ['\\\\?\\C:\\Games\\WoW', 'C:\\Games\\WoW', true],
    ['\\\\?\\UNC\\server\\share\\WoW', '\\\\server\\share\\wow', true],
    [null, '', true],
    ['C:\\Games\\WoW', 'C:\\Games\\WoW2', false],
  ];
  for (const [a, b, same] of folders) expect(await launcher.call('text', 'sameFolder', a, b), `${a} vs ${b}`).toBe(same);
});
