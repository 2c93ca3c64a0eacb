// The main bar's game-file flows: the patch update, the Game files report and the move of
// unexpected patch files.
import { test, expect, records } from './support/launcher.mjs';

const { updateResult, file } = records;
const PATCH = [file('Data/wow-update-base-18414.MPQ', 4096), file('Velmoran.exe', 1024)];
const hosted = (extra = {}) => updateResult({ upToDate: false, updateAvailable: true, updateVersion: '18414.7', filesToDownload: PATCH, ...extra });

test('the patch update checks again, downloads with the version and limit, and checks once more', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: records.settings({ downloadSpeedLimitMbps: 0 }) },
      check_for_updates: [{ value: hosted() }, { value: hosted() }, { value: updateResult({ repairNotice: 'Two differing patches were retired.' }) }],
      download_updates: { value: { savedFilesLocation: 'C:\\Games\\WoW\\_savedData\\2024-05-01' } },
    },
  });
  await launcher.idle();
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Update now');
  await expect(page.locator('#btn-check-updates [data-icon="download"]')).toBeVisible();
  await expect(page.locator('#error-modal')).toBeHidden();
  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Game files');
  await expect(page.locator('#error-modal-message')).toHaveText(
    'Two differing patches were retired.\n\nRetired patch files were saved to: C:\\Games\\WoW\\_savedData\\2024-05-01',
  );
  await expect(page.locator('#update-status-label')).toHaveText('Patch update complete');
  const commands = await launcher.commands();
  const flow = commands.slice(commands.lastIndexOf('check_for_updates') - 3);
  expect(flow).toEqual(['check_for_updates', 'download_updates', 'get_game_directory_status', 'check_for_updates']);
  const download = (await launcher.calls('download_updates'))[0].args;
  expect(download.args).toEqual({ filesToDownload: PATCH, speedLimitMbps: 0, updateVersion: '18414.7' });
});

test('an update with a version but no files is still applied; no files and no version send nothing', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: [{ value: hosted({ filesToDownload: [] }) }, { value: hosted({ filesToDownload: [] }) }],
      download_updates: { hold: true },
    },
  });
  await launcher.idle();
  await page.locator('#btn-check-updates').click();
  const args = await launcher.held('download_updates');
  expect(args.args).toEqual({ filesToDownload: [], speedLimitMbps: 0, updateVersion: '18414.7' });
  await expect(page.locator('#update-status-label')).toHaveAttribute('aria-label', 'Applying Velmoran patch update…');
  await launcher.answer('download_updates', { value: { savedFilesLocation: null } });
  await expect(page.locator('#update-status-label')).toHaveText('Patch update installed');
  expect(await launcher.call('flows', 'downloadGameFiles', [], 'unused', null)).toBeNull();
  expect((await launcher.calls('download_updates')).length).toBe(1);
});

test('a patch update whose new check reports a damaged update record downloads nothing', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: [
        { value: hosted() },
        { value: updateResult({ upToDate: false, restoreNeeded: true, repairNotice: 'The installed update record needs to be recovered. Run Quick Repair to identify only the Velmoran files that need restoring.' }) },
      ],
    },
  });
  await launcher.idle();
  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#update-status-label')).toHaveText('Update record needs Quick Repair');
  await expect(page.locator('#error-modal-message')).toHaveText(
    'The installed update record needs to be recovered. Run Quick Repair to identify only the Velmoran files that need restoring.',
  );
  expect(await launcher.calls('download_updates')).toEqual([]);
  await expect(page.locator('#btn-restore-files .action-bar-btn-label')).toHaveText('Quick Repair');
});

test('a failed check after the download keeps it and offers the retry without a dialog', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: [{ value: hosted() }, { value: hosted() }, { error: 'The update server could not be reached.' }],
      download_updates: { value: { savedFilesLocation: null } },
    },
  });
  await launcher.idle();
  await page.locator('#btn-check-updates').click();
  await expect(page.locator('#update-status-label')).toHaveText('Patch update needs attention');
  await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText('Retry Patch update');
  await expect(page.locator('#error-modal')).toBeHidden();
  const result = await page.evaluate(async () => (await import('/js/state.js')).page.lastResult);
  expect(result).toEqual({ kind: 'patchUpdate', status: 'warning', message: 'Patch update downloaded. Final update check failed: The update server could not be reached.' });
});

test('the Game files report lists what a check found, in order and with counts', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: {
        value: updateResult({
          upToDate: false,
          retainedMismatches: ['Data/patch-a.MPQ'],
          movedExtraFiles: ['Data/old.MPQ'],
          notMovedExtraFiles: ['Data/x.MPQ', 'Data/y.MPQ'],
          missingStockFiles: ['Data/model.MPQ'],
          unrestorableStockFiles: ['Data/enUS/speech-enUS.MPQ'],
        }),
      },
    },
  });
  await expect(page.locator('#error-modal-title')).toHaveText('Game files');
  expect((await page.locator('#error-modal-message').textContent()).split('\n\n')).toEqual([
    'Differing stock files were kept; their contents have not been verified against the hosted files:\n• Data\\patch-a.MPQ',
    'Moved 1 extra file into _savedData. Nothing was deleted:\n• Data\\old.MPQ',
    'Move Files will save 2 unexpected DLL/MPQ files to _savedData before playing:\n• Data\\x.MPQ\n• Data\\y.MPQ',
    'Your game is missing 1 stock 5.4.8 file. Run Full Repair in Settings to download them:\n• Data\\model.MPQ',
    'Your game is missing 1 stock 5.4.8 file that the launcher cannot restore. Reinstall your 5.4.8 game:\n• Data\\enUS\\speech-enUS.MPQ',
  ]);
});

const extrasResult = (extra = {}) => ({
  inspection: records.inspection(),
  inspectionError: null,
  action: 'move',
  completedFiles: ['Data/x.MPQ'],
  failedFiles: [],
  remainingFiles: [],
  destination: 'C:\\Games\\WoW\\_savedData',
  cancelled: false,
  ...extra,
});

test('Move Files saves the extra files and checks for updates in the same action', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      check_for_updates: { value: updateResult({ upToDate: false, restoreNeeded: true }) },
      repair_check: { value: updateResult({ notMovedExtraFiles: ['Data/x.MPQ'] }) },
      resolve_setup_extras: { value: extrasResult() },
    },
  });
  await launcher.idle();
  await page.locator('#btn-restore-files').click();
  await expect(page.locator('#btn-restore-files .action-bar-btn-label')).toHaveText('Move Files');
  await expect(page.locator('#play-disabled-reason')).toHaveText('Move Files will save extra patch files to _savedData');
  await page.locator('#error-modal-ok').click();
  await launcher.set('check_for_updates', { value: updateResult() });
  await page.locator('#btn-restore-files').click();
  await expect(page.locator('#update-status-label')).toHaveText('Extra files saved');
  const move = (await launcher.calls('resolve_setup_extras'))[0].args;
  expect(move).toMatchObject({ gameDirectory: records.GAME_FOLDER, action: 'move' });
  const last = await launcher.calls('check_for_updates');
  expect(last.at(-1).args.operationId).not.toBe(move.operationId);
  await expect(page.locator('#btn-check-updates')).toBeVisible();
});

// A flow that changed files and was stopped in its final check: the label tells a stopped check
// from a stopped job, whichever words the flow closes with, and the check button offers it again.
const STOPPED = { error: 'Operation cancelled', kind: 'cancelled' };
const STOPPED_FINAL_CHECKS = [
  {
    flow: 'the patch update',
    responses: { check_for_updates: [{ value: hosted() }, { value: hosted() }, STOPPED], download_updates: { value: { savedFilesLocation: null } } },
    start: (launcher, page) => page.locator('#btn-check-updates').click(),
    message: 'Patch update downloaded. Final update check stopped',
    label: 'Patch update: check stopped',
    button: 'Resume Patch update',
  },
  {
    flow: 'the move of extra files',
    responses: {
      check_for_updates: [{ value: updateResult() }, STOPPED],
      repair_check: { value: updateResult({ notMovedExtraFiles: ['Data/x.MPQ'] }) },
      resolve_setup_extras: { value: extrasResult() },
    },
    start: async (launcher, page) => {
      await launcher.call('settings', 'runRepair', 'quick');
      await page.locator('#error-modal-ok').click();
      await expect(page.locator('#error-modal')).toBeHidden();
      await page.locator('#btn-restore-files').click();
    },
    message: 'Extra files resolved. Saved files moved to: C:\\Games\\WoW\\_savedData Installation recheck stopped',
    label: 'Extra file move: check stopped',
    button: 'Resume Update check',
  },
  {
    flow: 'a repair',
    responses: { repair_check: [{ value: updateResult({ filesToDownload: [file('Velmoran.exe')] }) }, STOPPED], download_updates: { value: { savedFilesLocation: null } } },
    start: (launcher) => launcher.call('settings', 'runRepair', 'quick'),
    message: 'Quick Repair finished. Final check stopped',
    label: 'Quick Repair: check stopped',
    button: 'Resume Quick Repair',
  },
];
for (const item of STOPPED_FINAL_CHECKS) {
  test(`a stopped final check of ${item.flow} reads as a stopped check`, async ({ launcher, page }) => {
    await launcher.open({ responses: item.responses });
    await launcher.idle();
    await item.start(launcher, page);
    await expect(page.locator('#update-status-label')).toHaveText(item.label);
    const result = await page.evaluate(async () => (await import('/js/state.js')).page.lastResult);
    expect(result).toMatchObject({ status: 'stopped', message: item.message });
    await expect(page.locator('#btn-check-updates .action-bar-btn-label')).toHaveText(item.button);
    await expect(page.locator('#error-modal')).toBeHidden();
  });
}

test('a move that leaves files behind is a warning and repeats its summary in a dialog', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      repair_check: { value: updateResult({ notMovedExtraFiles: ['Data/x.MPQ', 'Data/y.MPQ'] }) },
      resolve_setup_extras: { value: extrasResult({ failedFiles: [{ path: 'Data/y.MPQ', error: 'Access is denied. (os error 5)' }] }) },
    },
  });
  await launcher.idle();
  await launcher.call('settings', 'runRepair', 'quick');
  await expect(page.locator('#btn-restore-files .action-bar-btn-label')).toHaveText('Move Files');
  await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
  await page.locator('#btn-restore-files').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Extra file move incomplete');
  await expect(page.locator('#error-modal-message')).toHaveText(
    'Moved 1 extra file to C:\\Games\\WoW\\_savedData. Could not move Data/y.MPQ: Access is denied. (os error 5)',
  );
  expect((await launcher.calls('check_for_updates')).length).toBe(1);
});

test('extra-file summaries for stopped, clean and partial resolutions', async ({ launcher }) => {
  await launcher.open();
  const cases = [
    [
      extrasResult({ cancelled: true, remainingFiles: ['a', 'b'] }),
      { status: 'stopped', message: 'Extra file move stopped. Moved 1 extra file to C:\\Games\\WoW\\_savedData. 2 extra files remain.' },
    ],
    [extrasResult({ destination: null }), { status: 'success', message: 'Extra files resolved. Saved files moved to: _savedData' }],
    [extrasResult({ action: 'delete', completedFiles: ['a', 'b'], destination: null }), { status: 'success', message: 'Deleted 2 extra files' }],
    [
      extrasResult({ inspection: null, inspectionError: 'Unsupported manifest format' }),
      { status: 'warning', message: 'Moved 1 extra file to C:\\Games\\WoW\\_savedData.  Could not recheck the installation: Unsupported manifest format' },
    ],
    [
      extrasResult({ action: 'delete', destination: null, remainingFiles: ['c'] }),
      { status: 'warning', message: 'Deleted 1 extra file.  1 extra file remain.' },
    ],
  ];
  for (const [resolution, summary] of cases) expect(await launcher.call('flows', 'extrasResolutionSummary', resolution)).toEqual(summary);
});
