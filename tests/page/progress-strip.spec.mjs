// The progress strip: which events count, the one-second show delay, the views and the
// time-remaining estimate.
import { test, expect, records } from './support/launcher.mjs';
import { openSettingsDialog, selectSettingsTab } from './support/dialogs.mjs';

const MIB = 1048576;
const FILES = [records.file('Data/expansion4.MPQ', 500 * MIB, 'game-files'), records.file('Data/model.MPQ', 202 * MIB, 'game-files')];
const TOTAL = 702 * MIB;

function bytes(operationId, done, extra = {}) {
  return {
    operationId,
    currentFileIndex: 1,
    totalFiles: 2,
    currentFilePath: 'Data/expansion4.MPQ',
    currentFileBytes: done,
    currentFileTotal: 500 * MIB,
    overallPercent: (done / TOTAL) * 100,
    totalBytesToDownload: TOTAL,
    totalBytesDownloaded: done,
    speedBytesPerSec: MIB,
    ...extra,
  };
}

// A Full Repair that finds two files to fetch and waits in its download.
async function startDownload(launcher, page, responses = {}) {
  await launcher.open({
    responses: {
      ...responses,
      repair_check: [{ value: records.updateResult({ filesToDownload: FILES, filesChecked: 40 }) }, { value: records.updateResult() }],
      download_updates: { hold: true },
    },
  });
  await launcher.idle();
  await openSettingsDialog(page);
  await selectSettingsTab(page, 'repair');
  await page.locator('#btn-full-repair').click();
  return launcher.operationId('download_updates');
}

const strip = (page) => page.locator('#download-overall-strip');

test('the strip waits one second before it shows and counts only its own command', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page);
  await expect(page.locator('#download-size-text')).toHaveText('0 B / 702.00 MB');
  await expect(page.locator('#download-overall-text')).toHaveText('Downloading file 0 of 2');
  await launcher.runFor(900);
  await expect(strip(page)).toBeHidden();
  await launcher.runFor(150);
  await expect(strip(page)).toBeVisible();
  await expect(page.locator('#download-progress')).toBeVisible();

  await launcher.emit('download-progress', bytes('another-operation', 300 * MIB));
  await expect(page.locator('#download-size-text')).toHaveText('0 B / 702.00 MB');

  await launcher.emit('download-progress', bytes(operationId, 351 * MIB));
  await expect(page.locator('#download-size-text')).toHaveText('351.00 MB / 702.00 MB');
  await expect(page.locator('#download-overall-percent')).toHaveText('50%');
  await expect(page.locator('#download-current-path')).toHaveText('Data/expansion4.MPQ');
  await expect(page.locator('#download-current-size')).toHaveText('351.00 MB / 500.00 MB');
  await expect(page.locator('#download-speed-text')).toHaveText('1.00 MB/s');
  await expect(page.locator('#download-current-fill')).toHaveAttribute('aria-valuenow', '70');
});

// Each step: seconds after the previous report, the bytes done of the new one and the run speed
// it carries, then the speed shown: the back end's figure as it is, whatever the bytes between
// two reports or the limit the download was started with would suggest.
const SPEED_STEPS = [
  [0, 0, 0, '— MB/s'],
  [1, 3 * MIB, 0.5 * MIB, '512.00 KB/s'],
  [9, 3.5 * MIB, 0.35 * MIB, '358.40 KB/s'],
  [2, 14 * MIB, 2 * MIB, '2.00 MB/s'],
  [2, 14 * MIB, 700, '700 B/s'],
];

test('speed: the strip shows the run speed the back end measured', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page, {
    load_launcher_settings: { value: records.settings({ downloadSpeedLimitMbps: 0.5 }) },
  });
  await launcher.runFor(1000);
  for (const [seconds, done, speed, shown] of SPEED_STEPS) {
    await launcher.runFor(seconds * 1000);
    await launcher.emit('download-progress', bytes(operationId, done, { speedBytesPerSec: speed }));
    await expect(page.locator('#download-speed-text')).toHaveText(shown);
  }
});

// A clone of a checked folder that waits in its copy.
async function startClone(launcher, page) {
  await launcher.open({
    responses: {
      load_launcher_settings: { value: records.settings({ gameDirectory: null }) },
      get_game_directory_status: { value: records.notConfigured() },
      inspect_setup_directory: { value: records.inspection() },
      prepare_game_directory: { hold: true },
    },
  });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await page.locator('[data-setup-mode="clone"]').click();
  await page.locator('#prompt-game-directory').fill('C:\\Games\\WoW 5.4.8');
  await page.locator('#prompt-game-directory').press('Enter');
  await expect(page.locator('#btn-setup-complete')).toHaveText('Clone and configure');
  await page.locator('#btn-setup-complete').click();
  await expect(page.locator('#game-directory-modal')).toBeHidden();
  return launcher.operationId('prepare_game_directory');
}

// A check's report of the first file, read up to `done`.
function verified(operationId, done) {
  const { totalBytesToDownload, totalBytesDownloaded, ...file } = bytes(operationId, done, { speedBytesPerSec: 2 * MIB });
  return { ...file, overallPercent: (done / (500 * MIB)) * 100, totalBytesToVerify: 500 * MIB, totalBytesVerified: done };
}

// Each case: how the action starts, the events before its bytes, the event that tells the bytes
// done so far, the speed it shows and the words once no byte has come for five seconds (the back
// end sends a speed only with bytes, so without these the last speed would stand through a stall).
const STALL_CASES = [
  {
    name: 'a download',
    start: startDownload,
    before: () => [],
    report: (id, done) => ['download-progress', bytes(id, done, { speedBytesPerSec: 256 * 1024 })],
    speed: '256.00 KB/s',
    stalled: 'Waiting for data…',
  },
  {
    name: 'a check of the folder',
    start: startDownload,
    before: () => [],
    report: (id, done) => ['verification-progress', verified(id, done)],
    speed: 'Read: 2.00 MB/s',
    stalled: 'Read: waiting…',
  },
  {
    name: 'the check of a downloaded file',
    start: startDownload,
    before: (id) => [
      ['download-progress', bytes(id, 500 * MIB)],
      ['transfer-phase', { operationId: id, phase: 'verifying', filePath: 'Data/expansion4.MPQ' }],
    ],
    report: (id, done) => ['verification-progress', verified(id, done)],
    speed: 'Read: 2.00 MB/s',
    stalled: 'Read: waiting…',
  },
  {
    name: 'the copy of a clone',
    start: startClone,
    before: (id) => [['setup-phase', { operationId: id, phase: 'copying' }]],
    report: (id, done) => ['download-progress', bytes(id, done, { speedBytesPerSec: 256 * 1024 })],
    speed: 'Copy: 256.00 KB/s',
    stalled: 'Copy: waiting…',
  },
];

for (const { name, start, before, report, speed, stalled } of STALL_CASES) {
  test(`speed: ${name} that brings no byte for five seconds says it waits, until bytes come again`, async ({ launcher, page }) => {
    const operationId = await start(launcher, page);
    await launcher.runFor(1000);
    for (const [event, payload] of before(operationId)) await launcher.emit(event, payload);
    const shown = page.locator('#download-speed-text');
    await launcher.emit(...report(operationId, 100 * MIB));
    await expect(shown).toHaveText(speed);
    await launcher.runFor(4000);
    // A report of the bytes already told brings no data, and so does not put the wait off.
    await launcher.emit(...report(operationId, 100 * MIB));
    await expect(shown).toHaveText(speed);
    await launcher.runFor(1000);
    await expect(shown).toHaveText(stalled);
    await launcher.runFor(10000);
    await expect(shown).toHaveText(stalled);
    await launcher.emit(...report(operationId, 101 * MIB));
    await expect(shown).toHaveText(speed);
    await launcher.runFor(4900);
    await expect(shown).toHaveText(speed);
  });
}

test('an action that ends within a second never shows the strip', async ({ launcher, page }) => {
  await startDownload(launcher, page);
  await launcher.runFor(500);
  await launcher.answer('download_updates', { value: { savedFilesLocation: null } });
  await expect(page.locator('#update-status-label')).toHaveText('Full Repair complete.');
  await launcher.runFor(2000);
  await expect(strip(page)).toBeHidden();
});

test('the time remaining follows the measured rate, turns to calculating on a stall and finishes', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page);
  await launcher.runFor(1000);
  const time = page.locator('#download-time-text');
  await launcher.emit('download-progress', bytes(operationId, 100 * MIB));
  await expect(time).toHaveText('Time remaining: Calculating…');
  await launcher.runFor(1000);
  await launcher.emit('download-progress', bytes(operationId, 101 * MIB));
  await launcher.runFor(1000);
  await launcher.emit('download-progress', bytes(operationId, 102 * MIB));
  await expect(time).toHaveText('Time remaining: ~10m 0s');
  await launcher.runFor(8000);
  await expect(time).toHaveText('Time remaining: Calculating…');
  await launcher.emit('download-progress', bytes(operationId, TOTAL));
  await expect(time).toHaveText('Finishing…');
});

test('bytes a resumed file already had are not counted as speed', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page);
  await launcher.runFor(1000);
  const time = page.locator('#download-time-text');
  await launcher.emit('download-progress', bytes(operationId, 100 * MIB));
  await launcher.runFor(2000);
  await launcher.emit('download-progress', bytes(operationId, 102 * MIB));
  await expect(time).toHaveText('Time remaining: ~10m 0s');
  // The next file resumes with 100 MiB already on disk: the jump is not speed, so 2 MiB in 3 s
  // remain the measured rate for the 500 MiB left (counting the jump would give about 15 s).
  await launcher.runFor(1000);
  await launcher.emit(
    'download-progress',
    bytes(operationId, 202 * MIB, { currentFileIndex: 2, currentFilePath: 'Data/model.MPQ', currentFileBytes: 100 * MIB, currentFileTotal: 202 * MIB }),
  );
  await expect(time).toHaveText('Time remaining: ~12m 30s');
});

test('a falling bar jumps and a rising bar animates', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page);
  await launcher.runFor(1000);
  const widthAfter = (done) =>
    page.evaluate(
      (event) => {
        window.__fake.emit('download-progress', event);
        const fill = document.getElementById('download-overall-fill');
        return fill.getBoundingClientRect().width / fill.parentElement.clientWidth;
      },
      bytes(operationId, done),
    );
  await widthAfter(0.6 * TOTAL);
  await expect.poll(() => widthAfter(0.6 * TOTAL)).toBeGreaterThan(0.55);
  expect(await widthAfter(0.1 * TOTAL)).toBeLessThan(0.15);
  expect(await widthAfter(0.6 * TOTAL)).toBeLessThan(0.2);
});

test('file activity shows counts, a full bar for an empty list and a working line without a total', async ({ launcher, page }) => {
  await launcher.open({ responses: { repair_check: { hold: true } } });
  await launcher.idle();
  await openSettingsDialog(page);
  await selectSettingsTab(page, 'repair');
  await page.locator('#btn-quick-repair').click();
  const operationId = await launcher.operationId('repair_check');
  const cases = [
    [{ phase: 'inspecting', currentFilePath: 'Data/a.MPQ', processedFiles: 3, totalFiles: 12 }, '3 of 12 files checked', '25%', 'Data/a.MPQ'],
    [{ phase: 'inspecting', currentFilePath: '', processedFiles: 0, totalFiles: 0 }, '0 of 0 files checked', '100%', 'Please wait…'],
    [{ phase: 'clearing-cache', currentFilePath: '', processedFiles: 0, totalFiles: null }, 'Working…', '—', 'Please wait…'],
    [{ phase: 'moving', currentFilePath: 'Data/x.MPQ', processedFiles: 2, totalFiles: null }, '2 files moved', '—', 'Data/x.MPQ'],
  ];
  for (const [payload, counts, percent, path] of cases) {
    await launcher.emit('operation-progress', { operationId, ...payload });
    await expect(page.locator('#download-overall-text')).toHaveText(counts);
    await expect(page.locator('#download-overall-percent')).toHaveText(percent);
    await expect(page.locator('#download-current-path')).toHaveText(path);
  }
  await expect(page.locator('#download-size-text')).toHaveText('Moving extra files…');
  await expect(page.locator('#update-status-label')).toHaveAttribute('aria-label', 'Quick Repair: moving files…');
  await expect(page.locator('#download-current-fill')).toHaveClass(/progress-fill--indeterminate/);
});

test('an update check shows no strip and its events change nothing', async ({ launcher, page }) => {
  await launcher.open({ responses: { check_for_updates: { hold: true } } });
  const operationId = await launcher.operationId('check_for_updates');
  await launcher.emit('download-progress', bytes(operationId, 10 * MIB));
  await launcher.emit('transfer-phase', { operationId, phase: 'connecting', filePath: 'Velmoran.exe' });
  await launcher.runFor(1500);
  await expect(strip(page)).toBeHidden();
  await expect(page.locator('#update-status-label')).toHaveAttribute('aria-label', 'Checking for updates…');
  await expect(page.locator('#download-size-text')).toHaveText('0 B / 0 B');
});

test('transfer stages name the stage and the verified file keeps the download totals', async ({ launcher, page }) => {
  const operationId = await startDownload(launcher, page);
  await launcher.runFor(1000);
  await launcher.emit('download-progress', bytes(operationId, 500 * MIB, { currentFileBytes: 500 * MIB }));
  await launcher.emit('transfer-phase', { operationId, phase: 'verifying', filePath: 'Data/expansion4.MPQ' });
  await expect(page.locator('#download-current-size')).toHaveText('Verifying downloaded file…');
  await expect(page.locator('#update-status-label')).toHaveAttribute('aria-label', 'Full Repair: verifying…');
  await launcher.emit('verification-progress', {
    operationId,
    currentFileIndex: 1,
    totalFiles: 2,
    currentFilePath: 'Data/expansion4.MPQ',
    currentFileBytes: 125 * MIB,
    currentFileTotal: 500 * MIB,
    totalBytesToVerify: 500 * MIB,
    totalBytesVerified: 125 * MIB,
    overallPercent: 25,
    speedBytesPerSec: 2 * MIB,
  });
  await expect(page.locator('#download-size-text')).toHaveText('500.00 MB / 702.00 MB');
  await expect(page.locator('#download-current-size')).toHaveText('Checked: 125.00 MB / 500.00 MB');
  await expect(page.locator('#download-speed-text')).toHaveText('Read: 2.00 MB/s');
  await expect(page.locator('#download-current-percent')).toHaveText('25%');
});
