// The Windows installer, its uninstaller and the self-update that runs it, under wine, each case in
// a wine prefix made for it alone (a fresh user profile: nothing installed, no data folder) on the
// virtual X server it runs on.
//
//   node tests/windows/installer.mjs CASE CONFIG
//
// CONFIG is the JSON the build writes: the release installer and a newer one ({setup, payload,
// version}: the installer, the folder of the files it installs, its version), the helper program,
// the command harness and the Linux test service.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { endChildren, kStepLimitMs, openInvoke, run, runInvoke, serviceEnv, start, startService, stopService, wine,
  wineEnv, windowsPath } from './wine_support.mjs';

const [caseName, configFile] = process.argv.slice(2);
const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
const { release, next } = config;

const kProduct = 'World of Velmoran Launcher';
const kProgram = 'velmoran-launcher.exe';
const kUninstaller = 'uninstall.exe';
const kRegistration = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoranLauncher';
// The one sentence the launcher ends with where no WebView2 Runtime is installed, as wine has none.
const kRuntimeMissing = 'Microsoft Edge WebView2 Runtime';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-installer-'));
const prefix = path.join(scratch, 'prefix');
const env = wineEnv({ WINEPREFIX: prefix, WINEDLLOVERRIDES: 'mscoree,mshtml=' });
const profile = path.join(prefix, 'drive_c', 'users', os.userInfo().username);
const programsFolder = path.join(profile, 'AppData', 'Local', 'Programs');
const installFolder = path.join(programsFolder, kProduct);
const dataFolder = path.join(profile, 'AppData', 'Local', 'VelmoranLauncher');
const shortcut = path.join(profile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
  `${kProduct}.lnk`);

class Failed extends Error {}

function check(condition, message) {
  if (!condition) throw new Failed(message);
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Every file below `folder`, as sorted relative paths with "/".
function listing(folder) {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(folder, path.join(entry.path ?? entry.parentPath, entry.name)).split(path.sep).join('/'))
    .sort();
}

function payloadNames(pkg) {
  return fs.readdirSync(pkg.payload).sort();
}

function winInstallFolder() {
  return windowsPath(installFolder, env);
}

async function makePrefix() {
  const made = await run('wineboot', ['--init'], { env, what: 'wineboot' });
  check(made.code === 0, `wine could not set up ${prefix}\n${made.stderr}`);
  await settle();
}

// Waits until every program of the prefix has ended (the uninstaller runs on from a copy of
// itself after the one started has ended).
async function settle() {
  const ended = await run('wineserver', ['--wait'], { env, what: 'the programs of the wine prefix' });
  check(ended.code === 0, `wineserver --wait ended with ${ended.code}`);
}

async function runSetup(pkg, args = ['/S']) {
  return (await run(wine, [pkg.setup, ...args], { env, what: path.basename(pkg.setup) })).code;
}

// The registration's values, or null when there is none.
async function registration() {
  const queried = await run(wine, ['reg', 'query', kRegistration], { env, what: 'reg query' });
  if (queried.code !== 0) return null;
  const values = {};
  for (const line of queried.stdout.split(/\r?\n/)) {
    const match = /^ {4}(\S+) {4}(REG_\w+) {4}(.*)$/.exec(line);
    if (match) values[match[1]] = match[3];
  }
  return values;
}

function expectRegistration(values, version) {
  const folder = winInstallFolder();
  const wanted = {
    DisplayName: kProduct,
    DisplayVersion: version,
    InstallLocation: folder,
    UninstallString: `"${folder}\\${kUninstaller}"`,
    QuietUninstallString: `"${folder}\\${kUninstaller}" /S`,
  };
  check(values !== null, 'the installation is not registered');
  for (const [name, value] of Object.entries(wanted)) {
    check(values[name] === value, `the registration's ${name} is ${JSON.stringify(values[name])}, not ${JSON.stringify(value)}`);
  }
}

function expectShortcut() {
  check(fs.existsSync(shortcut), `there is no Start-menu shortcut ${shortcut}`);
  // The link's target is written in its LinkInfo as the program's full path.
  const target = Buffer.from(`${winInstallFolder()}\\${kProgram}`, 'latin1');
  check(fs.readFileSync(shortcut).includes(target), 'the shortcut does not lead to the installed program');
}

// The folder holds exactly the package's files, byte for byte, and its uninstaller.
function expectFilesOf(pkg, extra = []) {
  const names = listing(installFolder);
  const wanted = [...payloadNames(pkg), kUninstaller, ...extra].sort();
  check(JSON.stringify(names) === JSON.stringify(wanted),
    `the installation folder holds ${JSON.stringify(names)}, not ${JSON.stringify(wanted)}`);
  for (const name of payloadNames(pkg)) {
    check(fs.readFileSync(path.join(installFolder, name)).equals(fs.readFileSync(path.join(pkg.payload, name))),
      `${name} is not the one of ${pkg.version}`);
  }
}

async function expectInstalled(pkg, extra = []) {
  expectFilesOf(pkg, extra);
  expectShortcut();
  expectRegistration(await registration(), pkg.version);
}

async function expectNothingRegistered() {
  check(!fs.existsSync(shortcut), 'the Start-menu shortcut is there');
  check((await registration()) === null, 'an installation is registered');
}

// The installed program starts: without a WebView2 Runtime (wine has none) it runs to its message
// box, which the helper closes, and ends with 101 and the sentence on standard error. A program
// file that is not whole does not get that far.
async function expectProgramStarts() {
  const launcher = start(wine, [path.join(installFolder, kProgram)], { env, what: 'the installed launcher' });
  const closed = await run(wine, [config.helper, 'close-window', kProduct], { env, what: 'the launcher\'s window' });
  check(closed.stdout.includes('found'), 'the launcher showed no window');
  const ended = await launcher.exited;
  check(ended.code === 101 && ended.stderr.includes(kRuntimeMissing),
    `the launcher ended with ${ended.code}: ${ended.stderr}`);
}

// The data the launcher keeps for the player: settings in its data folder and a remembered sign-in
// in the Credential Manager, both made by the launcher's own commands at the local service.
async function keepPlayerData(service) {
  const saved = await runInvoke(config.invoke, [
    { id: 1, command: 'save_launcher_settings', args: { settings: { clearCacheOnLaunch: true, downloadSpeedLimitMbps: 7 } } },
    { id: 2, command: 'website_login', args: { email: 'demo@velmoran.test', password: 'velmoran-demo', remember: true } },
  ], { ...env, ...serviceEnv(service, env) });
  check('ok' in (saved.answer(1) ?? {}) && saved.answer(2)?.ok, `the player's data was not saved: ${saved.stdout}${saved.stderr}`);
  return fs.readFileSync(path.join(dataFolder, 'launcher-settings.json'));
}

async function expectPlayerDataKept(service, settings) {
  check(fs.readFileSync(path.join(dataFolder, 'launcher-settings.json')).equals(settings), 'the settings file changed');
  const read = await runInvoke(config.invoke, [
    { id: 1, command: 'load_launcher_settings', args: {} },
    { id: 2, command: 'restore_website_session', args: {} },
  ], { ...env, ...serviceEnv(service, env) });
  check(read.answer(1)?.ok?.downloadSpeedLimitMbps === 7, `the settings read back as ${JSON.stringify(read.answer(1))}`);
  const restored = read.answer(2)?.ok;
  check(restored !== null && typeof restored === 'object', `the remembered sign-in is gone: ${JSON.stringify(read.answer(2))}`);
}

// Starts the installer and kills it at the first write of a program file anywhere in the folder.
async function killAtProgramWrite(pkg) {
  fs.mkdirSync(programsFolder, { recursive: true });
  const setup = start(wine, [pkg.setup, '/S'], { env, what: path.basename(pkg.setup) });
  const watchers = [];
  let stopped = false;
  const stop = new Promise((resolve) => {
    const stopNow = () => {
      if (stopped) return;
      stopped = true;
      setup.child.kill('SIGSTOP');
      resolve();
    };
    // Each folder is watched once it exists; a program file already there when it is found counts.
    const watch = (folder) => {
      if (watchers.some((w) => w.folder === folder)) return;
      let watcher;
      try {
        watcher = fs.watch(folder, (type, name) => {
          if (!name) return;
          const entry = path.join(folder, name.toString());
          if (name.toString() === kProgram) stopNow();
          else if (fs.existsSync(entry) && fs.statSync(entry).isDirectory()) watch(entry);
        });
      } catch {
        return;
      }
      watchers.push({ folder, watcher });
      for (const name of fs.readdirSync(folder)) {
        const entry = path.join(folder, name);
        if (name === kProgram && folder !== installFolder) stopNow();
        else if (fs.statSync(entry).isDirectory()) watch(entry);
      }
    };
    watch(programsFolder);
  });
  const ended = await Promise.race([stop.then(() => null), setup.exited]);
  for (const { watcher } of watchers) watcher.close();
  check(ended === null, `the installer ended (${ended?.code}) before it wrote the program`);
  setup.child.kill('SIGKILL');
  await setup.exited;
  await settle();
}

// After a kill every installed file is whole: the one of `before` (none on a first install) or of
// `after`; the registration names one of the two versions and, when it names `after`, every file
// is the new one; a first install has a shortcut only to a whole program.
async function expectEveryFileWhole(before, after) {
  const names = new Set([...payloadNames(after), ...(before ? payloadNames(before) : [])]);
  const state = {};
  for (const name of names) {
    const file = path.join(installFolder, name);
    if (!fs.existsSync(file)) {
      check(!before, `${name} is missing`);
      state[name] = 'none';
      continue;
    }
    const bytes = sha256(fs.readFileSync(file));
    const of = (pkg) => pkg && fs.existsSync(path.join(pkg.payload, name)) && sha256(fs.readFileSync(path.join(pkg.payload, name))) === bytes;
    check(of(before) || of(after), `${name} is neither the file of ${before?.version ?? 'nothing'} nor of ${after.version}`);
    state[name] = of(after) ? 'new' : 'old';
  }
  const values = await registration();
  if (values?.DisplayVersion === after.version) {
    check(Object.values(state).every((s) => s === 'new'), `the registration names ${after.version} over ${JSON.stringify(state)}`);
  } else if (before) {
    expectRegistration(values, before.version);
  } else {
    check(values === null, 'a half-made installation is registered');
  }
  if (!before && fs.existsSync(shortcut)) check(state[kProgram] === 'new', 'the shortcut leads to no program');
}

const cases = {
  // A silent install puts the files, the shortcut and the registration in place, and nothing else.
  async silent_install() {
    check((await runSetup(release)) === 0, 'the silent installation failed');
    await expectInstalled(release);
    check(!fs.existsSync(dataFolder), 'the installer made the data folder');
    await expectProgramStarts();
  },

  // A silent uninstall, run as the registration says, removes what the installer put there and
  // keeps the player's data folder, remembered sign-in and own files.
  async silent_uninstall() {
    check((await runSetup(release)) === 0, 'the silent installation failed');
    const service = await startService(config.service, path.join(scratch, 'service'));
    const settings = await keepPlayerData(service);
    fs.writeFileSync(path.join(installFolder, 'notes of the player.txt'), 'mine');

    const values = await registration();
    expectRegistration(values, release.version);
    const [, uninstaller, rest] = /^"([^"]+)"(.*)$/.exec(values.QuietUninstallString);
    const removed = await run(wine, [uninstaller, ...rest.trim().split(/\s+/)], { env, what: 'the uninstaller' });
    check(removed.code === 0, `the uninstaller ended with ${removed.code}`);
    await settle();

    check(JSON.stringify(listing(installFolder)) === JSON.stringify(['notes of the player.txt']),
      `the installation folder holds ${JSON.stringify(listing(installFolder))}`);
    await expectNothingRegistered();
    await expectPlayerDataKept(service, settings);
    await stopService(service);
  },

  // An install of the same version and then of a newer one over an existing installation keeps
  // the player's settings, sign-in and own files, and leaves exactly the newer files.
  async install_over_existing() {
    check((await runSetup(release)) === 0, 'the first installation failed');
    const service = await startService(config.service, path.join(scratch, 'service'));
    const settings = await keepPlayerData(service);
    fs.writeFileSync(path.join(installFolder, 'notes of the player.txt'), 'mine');
    for (const pkg of [release, next]) {
      check((await runSetup(pkg)) === 0, `the installation of ${pkg.version} over the existing one failed`);
      await expectInstalled(pkg, ['notes of the player.txt']);
      await expectPlayerDataKept(service, settings);
    }
    await stopService(service);
  },

  // While a launcher runs from the folder, a silent install waits for it within its bound and
  // then fails without a change; once the launcher ends, a waiting install goes on.
  async folder_in_use() {
    check((await runSetup(release)) === 0, 'the first installation failed');
    const launcher = start(wine, [path.join(installFolder, kProgram)], { env, what: 'the installed launcher' });
    await run(wine, [config.helper, 'window', kProduct], { env, what: 'the launcher\'s window' });
    check((await runSetup(next, ['/S', '/INUSEWAIT=2'])) === 2, 'the installation did not fail on the folder in use');
    await expectInstalled(release);

    const waiting = start(wine, [next.setup, '/S'], { env, what: path.basename(next.setup) });
    // It has unpacked everything beside the old files and waits: only then does the launcher end.
    const staged = path.join(installFolder, '.velmoran-installing', 'previous');
    const deadline = Date.now() + kStepLimitMs;
    while (!fs.existsSync(staged)) {
      check(Date.now() < deadline, 'the installer never came to wait for the launcher');
      const ended = await Promise.race([waiting.exited, new Promise((r) => setTimeout(() => r(null), 50))]);
      check(ended === null, `the installer ended with ${ended?.code} while the launcher ran`);
    }
    for (const name of payloadNames(release)) {
      check(fs.readFileSync(path.join(installFolder, name)).equals(fs.readFileSync(path.join(release.payload, name))),
        `${name} was replaced while the launcher ran`);
    }
    expectRegistration(await registration(), release.version);
    await run(wine, [config.helper, 'close-window', kProduct], { env, what: 'the launcher\'s window' });
    await launcher.exited;
    check((await waiting.exited).code === 0, 'the waiting installation failed once the launcher had ended');
    await expectInstalled(next);
  },

  // A failed installation puts back what it replaced: on a first install nothing is left that
  // looks installed, over an existing one the earlier launcher is whole and starts.
  async failure_rolls_back() {
    // A folder where the loader goes cannot be replaced by a file.
    fs.mkdirSync(path.join(installFolder, 'WebView2Loader.dll'), { recursive: true });
    check((await runSetup(release)) === 2, 'the first installation did not fail');
    await expectNothingRegistered();
    check(JSON.stringify(listing(installFolder)) === '[]', `the folder holds ${JSON.stringify(listing(installFolder))}`);
    fs.rmdirSync(path.join(installFolder, 'WebView2Loader.dll'));

    check((await runSetup(release)) === 0, 'the first installation failed');
    // The uninstaller, held by another program, is the last file before the program.
    const holder = start(wine, [config.helper, 'hold', `${winInstallFolder()}\\${kUninstaller}`],
      { env, input: null, what: 'the helper' });
    await holder.printed('held');
    check((await runSetup(next)) === 2, 'the installation over a held file did not fail');
    await expectInstalled(release);
    holder.child.stdin.end();
    await holder.exited;
    await expectProgramStarts();
    check((await runSetup(next)) === 0, 'the installation failed once nothing held its files');
    await expectInstalled(next);
  },

  // An installation killed while it writes the program leaves every file whole and a launcher
  // that starts; the next run clears what the killed one left and installs.
  async killed_midway() {
    await killAtProgramWrite(release);
    await expectEveryFileWhole(null, release);
    check((await runSetup(release)) === 0, 'the installation after the killed one failed');
    await expectInstalled(release);

    await killAtProgramWrite(next);
    await expectEveryFileWhole(release, next);
    await expectProgramStarts();
    check((await runSetup(next)) === 0, 'the installation after the killed one failed');
    await expectInstalled(next);
  },

  // A launcher that no installer put where it runs (here the build's own command harness) says
  // so when asked to install an update, before it downloads anything, and no installer runs.
  async outside_installation() {
    const service = await startService(config.service, path.join(scratch, 'service'),
      ['--launcher-version', next.version, '--windows-package', next.setup]);
    const harness = openInvoke(config.invoke, { ...env, ...serviceEnv(service, env) });
    const found = await harness.call('check_launcher_update');
    check(found.ok?.available === true && found.ok.version === next.version, `the check found ${JSON.stringify(found)}`);
    const installed = await harness.call('install_launcher_update', { operationId: 'update-1' });
    check((await harness.close()).code === 0, 'the harness did not end as it should');
    const folder = windowsPath(path.dirname(config.invoke), env);
    const wanted = `Failed to install launcher update: the launcher in ${folder} was not put there by its installer, ` +
      'so it cannot update itself there; run the new version\'s installer instead';
    check(installed.error === wanted, `the installation answered ${JSON.stringify(installed)}`);
    check(!harness.lines.some((line) => line.event === 'launcher-update-progress'), 'the package was downloaded');
    await expectNothingRegistered();
    check(!fs.existsSync(installFolder), 'an installer ran');
    await stopService(service);
  },
};

async function main() {
  const body = cases[caseName];
  if (!body) throw new Failed(`no case ${caseName}; the cases are ${Object.keys(cases).join(', ')}`);
  await makePrefix();
  await body();
}

main().then(
  () => {
    console.log(`windows_installer_${caseName} passed`);
    finish(0);
  },
  (error) => {
    console.error(`FAILED: ${error instanceof Failed ? error.message : error.stack || error}`);
    finish(1);
  },
);

async function finish(status) {
  endChildren();
  await run('wineserver', ['-k'], { env, what: 'wineserver -k' }).catch(() => {});
  fs.rmSync(scratch, { recursive: true, force: true });
  process.exit(status);
}
