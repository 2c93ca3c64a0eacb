// Quick Repair of a cached client of many files, the Linux build's command harness against the
// Windows build's under wine, in one run: the test service's stand-in client with N files of
// 4 KiB added to its updates (200 to a folder), one client folder for both, each build with a
// data folder of its own. Each build first checks the client once (every file hashed and
// recorded in its verification cache), then runs `repair_check` in quick mode ROUNDS times; the
// figure is the wall time of each of those harness runs, process start included.
//
//   node bench/quick_repair_wine.mjs [--files N] [--rounds R] [--linux BUILD] [--windows BUILD]
//                                    [--wrap COMMAND]
//
// BUILD folders default to build/ and build-windows/. WINEPREFIX names the wine prefix (one of
// its own is best: the first start in a fresh one sets it up and is not timed). The work goes to
// $VELMORAN_BENCH_DIR/quick-repair-wine (default /tmp/velmoran-bench/...), made afresh. --wrap
// runs the timed wine runs under COMMAND (split at blanks; for example "perf record -g -o
// /tmp/wine.perf --").
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { endChildren, run, serviceEnv, startService, stopService, wine, wineEnv, windowsPath }
  from '../tests/windows/wine_support.mjs';

const here = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const options = { files: 20000, rounds: 3, linux: path.join(here, 'build'), windows: path.join(here, 'build-windows'),
  wrap: '' };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, '');
  if (!(key in options) || argv[i + 1] === undefined) {
    console.error('usage: node bench/quick_repair_wine.mjs [--files N] [--rounds R] [--linux BUILD] [--windows BUILD] [--wrap COMMAND]');
    process.exit(2);
  }
  options[key] = typeof options[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
}
// A run before the fix took minutes; only a hang reaches this.
const kRunLimitMs = 3_600_000;
const kFileBytes = 4096;
const kFilesPerFolder = 200;

const work = path.join(process.env.VELMORAN_BENCH_DIR || '/tmp/velmoran-bench', 'quick-repair-wine');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const root = path.join(work, 'service');
const game = path.join(work, 'client');
const linuxInvoke = path.join(options.linux, 'tools', 'velmoran-invoke');
const windowsInvoke = path.join(options.windows, 'tools', 'velmoran-invoke.exe');
const serviceProgram = path.join(options.linux, 'tools', 'velmoran-test-service');

// Distinct bytes for each file: its number, repeated.
function fileBytes(i) {
  const bytes = Buffer.alloc(kFileBytes);
  for (let at = 0; at < kFileBytes; at += 4) bytes.writeUInt32LE((i * 2654435761 + at) >>> 0, at);
  return bytes;
}

function calls(gameDirectory) {
  return [
    { id: 1, command: 'configure_game_directory', args: { gameDirectory } },
    { id: 2, command: 'repair_check', args: { mode: 'quick', operationId: 'bench' } },
  ].map((c) => JSON.stringify(c)).join('\n') + '\n';
}

// One harness run; its wall time in seconds, after checking that the check found nothing to do.
async function timed(what, command, args, env, input) {
  const started = process.hrtime.bigint();
  const ended = await run(command, args, { env, input, limitMs: kRunLimitMs, what });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const answers = ended.stdout.split(/\r?\n/).filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  const repair = answers.find((a) => a.id === 2);
  if (ended.code !== 0 || !repair?.ok || repair.ok.filesToDownload.length !== 0) {
    throw new Error(`${what} ended with ${ended.code}: ${JSON.stringify(repair)}\n${ended.stderr.slice(-2000)}`);
  }
  return seconds;
}

async function main() {
  for (const program of [linuxInvoke, windowsInvoke, serviceProgram]) {
    if (!fs.existsSync(program)) throw new Error(`${program} is not built`);
  }
  // The service writes its stand-in client on its first start; the added files join its list at
  // the next one.
  await stopService(await startService(serviceProgram, root));
  for (let i = 0; i < options.files; ++i) {
    const folder = path.join(root, 'launcher', 'updates', 'Data', 'Many', String(Math.floor(i / kFilesPerFolder)).padStart(3, '0'));
    if (i % kFilesPerFolder === 0) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `File-${String(i).padStart(5, '0')}.bin`), fileBytes(i));
  }
  fs.cpSync(path.join(root, 'launcher', 'game-files'), game, { recursive: true });
  fs.cpSync(path.join(root, 'launcher', 'updates'), game, { recursive: true });
  const service = await startService(serviceProgram, root);

  const linuxData = path.join(work, 'linux-data');
  const windowsData = path.join(work, 'windows-data');
  fs.mkdirSync(linuxData);
  fs.mkdirSync(windowsData);
  const linuxRun = (what) => timed(what, linuxInvoke, ['--data-dir', linuxData], { ...process.env, ...service.settings },
    calls(game));
  const windowsEnv = wineEnv(serviceEnv(service));
  const windowsArgs = [windowsInvoke, '--data-dir', windowsPath(windowsData)];
  const wrap = options.wrap.split(' ').filter(Boolean);
  const windowsRun = (what, wrapped) => timed(what, wrapped && wrap.length ? wrap[0] : wine,
    wrapped && wrap.length ? [...wrap.slice(1), wine, ...windowsArgs] : windowsArgs, windowsEnv, calls(windowsPath(game)));

  const figures = { linux: { first: await linuxRun('the Linux first check'), quick: [] },
    windows: { first: await windowsRun('the wine first check', false), quick: [] } };
  for (let round = 0; round < options.rounds; ++round) {
    figures.linux.quick.push(await linuxRun('the Linux quick check'));
    figures.windows.quick.push(await windowsRun('the wine quick check', true));
  }
  await stopService(service);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const format = (s) => `${s.toFixed(2)} s`;
  console.log(`files: ${options.files + countStandIn(root)} (${options.files} added), rounds: ${options.rounds}`);
  for (const [name, f] of Object.entries(figures)) {
    console.log(`${name}: first check ${format(f.first)}; quick check ${f.quick.map(format).join(' / ')}; median ${format(median(f.quick))}`);
  }
  console.log(`wine / Linux, medians: ${(median(figures.windows.quick) / median(figures.linux.quick)).toFixed(2)}`);
}

function countStandIn(serviceRoot) {
  let count = 0;
  for (const section of ['game-files', 'updates']) {
    const folder = path.join(serviceRoot, 'launcher', section);
    count += fs.readdirSync(folder, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile() && !path.join(e.path ?? e.parentPath, e.name).includes(`${path.sep}Many${path.sep}`)).length;
  }
  return count;
}

main().then(() => {
  endChildren();
}, (error) => {
  console.error(error.message);
  endChildren();
  process.exit(1);
});
