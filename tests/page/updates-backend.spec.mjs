// The main bar's update check and the Quick Repair through the real back end against the local
// test service and a copy of the service's own client.
import fs from 'node:fs';
import path from 'node:path';
import { test, expect, requireHarness } from './support/backend.mjs';
import { withTestService, copyHostedClient } from './support/service.mjs';

requireHarness();

const SERVICE_VERSION = '1.0.0';
const label = (page) => page.locator('#update-status-label');

function catalog(backend) {
  const file = path.join(backend.dataDir, 'installed-update-catalog-v1.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

async function closeErrorDialog(page) {
  if (await page.locator('#error-modal').isVisible()) await page.locator('#error-modal-ok').click();
  await expect(page.locator('#error-modal')).toBeHidden();
}

test('a client whose version the version cache names is taken up as current, and the next check is up to date', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    backend.storeGameDirectory(folder);
    fs.writeFileSync(path.join(backend.dataDir, 'version-cache.json'), JSON.stringify({ [folder]: SERVICE_VERSION }));
    await backend.open();
    await backend.settled();
    await expect(label(page)).toHaveClass(/up-to-date/);
    expect(catalog(backend).installations[folder.toLowerCase()].version).toBe(SERVICE_VERSION);

    await page.locator('#btn-check-updates').click();
    await backend.settled();
    await expect(label(page)).toHaveClass(/up-to-date/);
    const answers = backend.callsOf('check_for_updates').map((call) => call.answer.ok);
    expect(answers.map((answer) => [answer.upToDate, answer.restoreNeeded, answer.updateAvailable])).toEqual([
      [true, false, false],
      [true, false, false],
    ]);
    const log = fs.readFileSync(path.join(backend.dataDir, 'update-checked-files.log'), 'utf8');
    expect(log).toContain(`for ${folder}\nInstalled version: ${SERVICE_VERSION}\nHosted version: ${SERVICE_VERSION}\n`);
  });
});

test('a client without an update record is sent to Quick Repair, which rebuilds the record', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    backend.storeGameDirectory(folder);
    await backend.open();
    await backend.settled();
    await closeErrorDialog(page);
    await expect(label(page)).toHaveText('Update record needs Quick Repair');
    expect(backend.callsOf('check_for_updates')[0].answer.ok.restoreNeeded).toBe(true);
    expect(catalog(backend)).toBeNull();

    await page.locator('#btn-restore-files').click();
    await expect(label(page)).toHaveText('Quick Repair complete.');
    await backend.settled();
    const repairs = backend.callsOf('repair_check');
    expect(repairs.map((call) => call.args.mode)).toEqual(['quick']);
    const repaired = repairs[0].answer.ok;
    expect(repaired.filesChecked).toBeGreaterThan(0);
    expect(repaired.filesToDownload).toEqual([]);
    expect(repaired.upToDate).toBe(true);
    expect(backend.events.some((event) => event.event === 'verification-progress' && event.payload.operationId === repairs[0].args.operationId)).toBe(true);
    expect(catalog(backend).installations[folder.toLowerCase()].version).toBe(SERVICE_VERSION);

    await page.locator('#btn-check-updates').click();
    await backend.settled();
    await expect(label(page)).toHaveClass(/up-to-date/);
    expect(backend.callsOf('check_for_updates').at(-1).answer.ok.upToDate).toBe(true);
  });
});

test('Quick Repair names a damaged and a missing Velmoran file and the extra patch file, and the page downloads what it lists', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    fs.writeFileSync(path.join(folder, 'Data', 'Patch-Velmoran-1.MPQ'), 'damaged');
    fs.rmSync(path.join(folder, 'Data', 'enUS', 'Patch-enUS-Velmoran-1.MPQ'));
    fs.writeFileSync(path.join(folder, 'Data', 'Patch-Unknown.MPQ'), 'extra');
    backend.storeGameDirectory(folder);
    await backend.open();
    await backend.settled();
    await closeErrorDialog(page);

    await page.locator('#btn-restore-files').click();
    await backend.settled();
    await closeErrorDialog(page);
    const first = backend.callsOf('repair_check')[0].answer.ok;
    expect(first.filesToDownload.map((file) => file.path)).toEqual(['Data/Patch-Velmoran-1.MPQ', 'Data/enUS/Patch-enUS-Velmoran-1.MPQ']);
    expect(first.notMovedExtraFiles).toEqual(['Data/Patch-Unknown.MPQ']);
    expect(first.upToDate).toBe(false);
    expect(first.updateAvailable).toBe(false);
    // The page goes on to download the listed files: the damaged one is replaced by the hosted one.
    expect(backend.callsOf('download_updates').length).toBe(1);
    expect(fs.readFileSync(path.join(folder, 'Data', 'Patch-Velmoran-1.MPQ')))
      .toEqual(fs.readFileSync(path.join(root, 'launcher', 'updates', 'Data', 'Patch-Velmoran-1.MPQ')));
  });
});

// A copy of the service's client recorded at an older update: its Velmoran patch is the previous
// one, and it still has a patch the hosted update no longer carries.
function olderRecordedClient(backend, root) {
  const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
  fs.writeFileSync(path.join(folder, 'Data', 'Patch-Velmoran-1.MPQ'), 'the previous patch');
  fs.writeFileSync(path.join(folder, 'Data', 'Patch-Velmoran-Old.MPQ'), 'superseded');
  const old = (relative, content) => ({ path: relative, source: 'updates', size: content.length, hash: '0'.repeat(64) });
  const record = {
    format: 1,
    installations: {
      [folder.toLowerCase()]: {
        version: '0.9.0',
        files: [old('Data/Patch-Velmoran-1.MPQ', 'the previous patch'), old('Data/Patch-Velmoran-Old.MPQ', 'superseded')],
      },
    },
  };
  fs.writeFileSync(path.join(backend.dataDir, 'installed-update-catalog-v1.json'), JSON.stringify(record));
  backend.storeGameDirectory(folder);
  return folder;
}

async function openWithOlderRecord(backend, page, root) {
  const folder = olderRecordedClient(backend, root);
  await backend.open();
  await backend.settled();
  await closeErrorDialog(page);
  await expect(label(page)).toHaveText('New patch available');
  const found = backend.callsOf('check_for_updates')[0].answer.ok;
  expect(found.updateAvailable).toBe(true);
  expect(found.updateVersion).toBe(SERVICE_VERSION);
  expect(found.retiredFiles).toEqual(['Data/Patch-Velmoran-Old.MPQ']);
  // Every service file the old record lacks or lists otherwise, in the hosted list's order.
  expect(found.filesToDownload.map((file) => file.path)).toEqual([
    'Data/enUS/realmlist.wtf',
    'Velmoran.exe',
    'Data/Patch-Velmoran-1.MPQ',
    'Data/enUS/Patch-enUS-Velmoran-1.MPQ',
  ]);
  return folder;
}

test('an older recorded update is offered with the files to fetch and the superseded patch', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = await openWithOlderRecord(backend, page, root);
    // The check only compares records: nothing in the client changed.
    expect(fs.readFileSync(path.join(folder, 'Data', 'Patch-Velmoran-Old.MPQ'), 'utf8')).toBe('superseded');
    expect(catalog(backend).installations[folder.toLowerCase()].version).toBe('0.9.0');
  });
});

test('Update now fetches the offered update, retires the superseded patch and the check after it is up to date', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = await openWithOlderRecord(backend, page, root);
    await expect(page.locator('#btn-check-updates')).toHaveText('Update now');

    await page.locator('#btn-check-updates').click();
    await backend.settled();
    // The message names where the retired patch went, so the bar shows its short form.
    await expect(label(page)).toHaveText('Patch update complete');
    await expect(label(page)).toHaveClass(/up-to-date/);

    const downloads = backend.callsOf('download_updates');
    expect(downloads.length).toBe(1);
    expect(downloads[0].args.args.updateVersion).toBe(SERVICE_VERSION);
    expect(downloads[0].args.args.filesToDownload.map((file) => file.path)).toEqual([
      'Data/enUS/realmlist.wtf',
      'Velmoran.exe',
      'Data/Patch-Velmoran-1.MPQ',
      'Data/enUS/Patch-enUS-Velmoran-1.MPQ',
    ]);
    const saved = downloads[0].answer.ok.savedFilesLocation;
    expect(typeof saved).toBe('string');
    // Byte progress and the per-file phases of the real transfer reached the page's operation.
    const id = downloads[0].args.operationId;
    const phases = backend.events
      .filter((event) => event.event === 'transfer-phase' && event.payload.operationId === id)
      .map((event) => event.payload.phase);
    expect(phases).toContain('downloading');
    expect(phases.at(-1)).toBe('finishing');
    const progress = backend.events.filter((event) => event.event === 'download-progress' && event.payload.operationId === id);
    expect(progress.at(-1).payload.overallPercent).toBe(100);

    // The damaged patch is now the hosted one, the superseded one sits in the saved-data folder.
    expect(fs.readFileSync(path.join(folder, 'Data', 'Patch-Velmoran-1.MPQ')))
      .toEqual(fs.readFileSync(path.join(root, 'launcher', 'updates', 'Data', 'Patch-Velmoran-1.MPQ')));
    expect(fs.existsSync(path.join(folder, 'Data', 'Patch-Velmoran-Old.MPQ'))).toBe(false);
    expect(fs.readFileSync(path.join(saved, 'Data', 'Patch-Velmoran-Old.MPQ'), 'utf8')).toBe('superseded');
    expect(fs.readdirSync(path.join(folder, 'Data')).filter((name) => name.endsWith('.part'))).toEqual([]);
    expect(catalog(backend).installations[folder.toLowerCase()].version).toBe(SERVICE_VERSION);
    const checks = backend.callsOf('check_for_updates');
    expect(checks.at(-1).answer.ok.upToDate).toBe(true);

    // A fresh check from the button agrees.
    await closeErrorDialog(page);
    await page.locator('#btn-check-updates').click();
    await backend.settled();
    await expect(label(page)).toHaveClass(/up-to-date/);
    expect(backend.callsOf('check_for_updates').at(-1).answer.ok.upToDate).toBe(true);
    expect(backend.callsOf('download_updates').length).toBe(1);
  });
});

test('a client that lost its expansion archive is sent to Full Repair, which puts the archive back', async ({ backend, page }) => {
  await withTestService(backend, async (root) => {
    const folder = copyHostedClient(root, path.join(backend.gameDir, 'WoW'));
    const archive = path.join('Data', 'expansion4.MPQ');
    fs.rmSync(path.join(folder, archive));
    backend.storeGameDirectory(folder);
    await backend.open();
    await backend.settled();
    await closeErrorDialog(page);
    expect(backend.callsOf('get_game_directory_status').at(-1).answer.ok.message).toBe(
      'Client executable found, but build 18414 data is incomplete.',
    );
    await expect(page.locator('#play-disabled-reason')).toHaveText('Run Full Repair to restore the build 18414 data');

    await page.locator('#btn-settings').click();
    await page.locator('[data-modal-tab="repair"]').click();
    await page.locator('#btn-full-repair').click();
    await backend.settled();
    await closeErrorDialog(page);
    const repairs = backend.callsOf('repair_check');
    expect(repairs.map((call) => [call.args.mode, call.args.invalidateCache])).toEqual([['full', true], ['full', false]]);
    expect(repairs[0].answer.ok.filesToDownload.map((file) => file.path)).toEqual(['Data/expansion4.MPQ']);
    expect(repairs[1].answer.ok.filesToDownload).toEqual([]);
    expect(fs.readFileSync(path.join(folder, archive)).equals(fs.readFileSync(path.join(root, 'launcher', 'game-files', archive)))).toBe(true);
    expect(backend.callsOf('get_game_directory_status').at(-1).answer.ok.message).toBe('5.4.8 client ready \u00B7 Velmoran.exe');
  });
});
