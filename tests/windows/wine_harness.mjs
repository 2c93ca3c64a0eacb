// The Windows command harness under wine against the Linux test service on 127.0.0.1: a client
// folder is configured, a Quick Repair finds its one damaged file (whose name is not ASCII), and
// the download restores that file byte for byte.
//
//   node tests/windows/wine_harness.mjs WINDOWS_BUILD_DIR LINUX_BUILD_DIR
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { endChildren, runInvoke as invokeUnderWine, serviceEnv, startService as startTestService, stopService,
  windowsPath } from './wine_support.mjs';

const [windowsBuild, linuxBuild] = process.argv.slice(2);
const invoke = path.join(windowsBuild, 'tools', 'velmoran-invoke.exe');
const service = path.join(linuxBuild, 'tools', 'velmoran-test-service');
// A name outside ASCII in a folder outside ASCII: accents, Greek and a character beyond the BMP.
const kDamaged = 'Data/enUS/Pätch-Ωmega-𝄞.MPQ';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-wine-'));

function fail(message) {
  console.error(`FAILED: ${message}`);
  cleanUp();
  console.log('0 passed, 1 failed');
  process.exit(1);
}

function cleanUp() {
  endChildren();
  fs.rmSync(scratch, { recursive: true, force: true });
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Deterministic content of a given size.
function contentOf(size, seed) {
  const bytes = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

function startService(root) {
  return startTestService(service, root);
}

function runInvoke(calls, env, dataDir) {
  return invokeUnderWine(invoke, calls, env, ['--data-dir', windowsPath(dataDir)]);
}

async function main() {
  if (!fs.existsSync(invoke)) fail(`${invoke} is not built`);
  if (!fs.existsSync(service)) fail(`${service} is not built (build the Linux tree first)`);

  // The service writes its stand-in client on the first start; the extra hosted file joins the
  // list at the next one.
  const root = path.join(scratch, 'service');
  await stopService(await startService(root));
  const hosted = contentOf(300 * 1024 + 17, 7);
  fs.mkdirSync(path.dirname(path.join(root, 'launcher', 'updates', kDamaged)), { recursive: true });
  fs.writeFileSync(path.join(root, 'launcher', 'updates', kDamaged), hosted);
  const running = await startService(root);

  // The client folder: the hosted client as installed, then one file damaged.
  const game = path.join(scratch, 'Spiel Ördner');
  fs.cpSync(path.join(root, 'launcher', 'game-files'), game, { recursive: true });
  fs.cpSync(path.join(root, 'launcher', 'updates'), game, { recursive: true });
  const damagedPath = path.join(game, kDamaged);
  fs.writeFileSync(damagedPath, hosted.subarray(0, 4096));

  const env = serviceEnv(running);
  const dataDir = path.join(scratch, 'data');
  fs.mkdirSync(dataDir);

  const check = await runInvoke(
    [
      { id: 1, command: 'configure_game_directory', args: { gameDirectory: windowsPath(game) } },
      { id: 2, command: 'repair_check', args: { mode: 'quick', operationId: 'repair-1' } },
    ],
    env,
    dataDir,
  );
  if (check.code !== 0) fail(`the repair run ended with ${check.code}\n${check.stderr}`);
  const configured = check.answer(1);
  if (!configured || !configured.ok) fail(`configure_game_directory: ${JSON.stringify(configured)}`);
  const repair = check.answer(2);
  if (!repair || !repair.ok) fail(`repair_check: ${JSON.stringify(repair)}\n${check.stderr}`);
  const found = repair.ok.filesToDownload;
  const damaged = found.filter((f) => f.path === kDamaged);
  if (damaged.length !== 1 || found.length !== 1) {
    fail(`Quick Repair should find exactly the damaged file, found ${JSON.stringify(found)}`);
  }
  if (damaged[0].hash !== sha256(hosted) || damaged[0].size !== hosted.length) {
    fail(`the damaged file is listed as ${JSON.stringify(damaged[0])}`);
  }

  const download = await runInvoke(
    [{ id: 3, command: 'download_updates', args: { args: { filesToDownload: damaged }, operationId: 'download-1' } }],
    env,
    dataDir,
  );
  if (download.code !== 0) fail(`the download run ended with ${download.code}\n${download.stderr}`);
  const downloaded = download.answer(3);
  if (!downloaded || !downloaded.ok) fail(`download_updates: ${JSON.stringify(downloaded)}\n${download.stderr}`);
  const restored = fs.readFileSync(damagedPath);
  if (!restored.equals(hosted)) fail(`the restored file differs (${restored.length} bytes, ${sha256(restored)})`);
  if (fs.existsSync(`${damagedPath}.part`)) fail('the part file was left behind');
  const names = fs.readdirSync(path.dirname(damagedPath));
  if (!names.includes(path.basename(kDamaged))) fail(`the folder holds ${JSON.stringify(names)}`);

  await stopService(running);
  cleanUp();
  console.log('wine harness: configure, Quick Repair and download of a non-ASCII file name passed');
  console.log('1 passed, 0 failed');
}

main().catch((error) => fail(error.stack || String(error)));
