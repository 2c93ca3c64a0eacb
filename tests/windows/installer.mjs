// The Windows installer, its uninstaller and the self-update that runs it, under wine, each case in
// a wine prefix made for it alone (a fresh user profile: nothing installed, no data folder) on the
// virtual X server it runs on.
//
//   node tests/windows/installer.mjs CASE CONFIG
//
// CONFIG is the JSON the build writes: the release installer and a newer one ({setup, payload,
// version}: the installer, the folder of the files it installs, its version), the helper program,
// the command harness, the Linux test service and the tests' WebView2 runtime, which stands in for
// Microsoft's (wine has none) where a test plays the launcher's page, the fresh wine prefix the
// cases copy and the folder their copies go in.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Runtime, evaluate, kOwnPage } from './test_runtime.mjs';
import { control, endChildren, kStepLimitMs, openInvoke, run, runInvoke, serviceEnv, start, startService, stopService, wine,
  wineEnv, windowsPath } from './wine_support.mjs';

const [caseName, configFile] = process.argv.slice(2);
const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
const { release, next } = config;

const kProduct = 'World of Velmoran Launcher';
const kProgram = 'velmoran-launcher.exe';
const kUninstaller = 'uninstall.exe';
// The installer's list of the files it put in the folder, with their SHA-256.
const kList = 'installed-files.ini';
const kStaging = '.velmoran-installing';
const kRegistration = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelmoranLauncher';
// What the launcher and the installer say where no WebView2 Runtime is installed, as wine has none.
const kRuntimeMissing = 'Microsoft Edge WebView2 Runtime is not installed on this computer';
const kRuntimeDownload = 'https://developer.microsoft.com/microsoft-edge/webview2/';
// The installer's window and its questions.
const kSetupTitle = `${kProduct} Setup`;

// Beside the prefix each case's is copied from, so that its files can be linked rather than copied.
fs.mkdirSync(config.scratch, { recursive: true });
const scratch = fs.mkdtempSync(path.join(config.scratch, 'case-'));
const prefix = path.join(scratch, 'prefix');
const env = wineEnv({ WINEPREFIX: prefix, WINEDLLOVERRIDES: 'mscoree,mshtml=' });
const profile = path.join(prefix, 'drive_c', 'users', os.userInfo().username);
const programsFolder = path.join(profile, 'AppData', 'Local', 'Programs');
// The folder the installer puts the launcher in: its default, or the one a test picks.
let installFolder = path.join(programsFolder, kProduct);
const dataFolder = path.join(profile, 'AppData', 'Local', 'VelmoranLauncher');
const shortcut = path.join(profile, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
  `${kProduct}.lnk`);
// Where the installer and the uninstaller tell what they did and why they stopped: the user's
// %TEMP%, which wine keeps in the profile.
const setupLog = path.join(profile, 'Temp', 'VelmoranLauncher-setup.log');
const uninstallLog = path.join(profile, 'Temp', 'VelmoranLauncher-uninstall.log');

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

// A log of the installer's or the uninstaller's last run (UTF-16 with its byte-order mark), or "".
function readLog(file) {
  if (!fs.existsSync(file)) return '';
  return fs.readFileSync(file, 'utf16le').replace(/^\uFEFF/, '');
}

// The sections of an INI file in UTF-16 (the installer's list), each a map of its keys.
function readIni(file) {
  const sections = {};
  let section = null;
  for (const line of fs.readFileSync(file, 'utf16le').replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const header = /^\[(.*)\]$/.exec(line.trim());
    if (header) {
      section = sections[header[1]] ??= {};
    } else if (section && line.includes('=') && !line.startsWith(';')) {
      const equals = line.indexOf('=');
      section[line.slice(0, equals)] = line.slice(equals + 1);
    }
  }
  return sections;
}

function fileDigest(file) {
  return sha256(fs.readFileSync(file));
}

// Files a test puts in a folder (relative path to text), and whether every one is still there,
// byte for byte, beside `others` and nothing else.
function putFiles(folder, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  }
}

function expectOnly(folder, files, what) {
  const names = listing(folder);
  const wanted = Object.keys(files).sort();
  check(JSON.stringify(names) === JSON.stringify(wanted),
    `${what}: the folder holds ${JSON.stringify(names)}, not ${JSON.stringify(wanted)}`);
  for (const [name, text] of Object.entries(files)) {
    check(fs.readFileSync(path.join(folder, name), 'utf8') === text, `${what}: ${name} was changed`);
  }
}

function winInstallFolder() {
  return windowsPath(installFolder, env);
}

function helper(...args) {
  return run(wine, [config.helper, ...args], { env, what: `the helper's ${args[0]} ${args[1]}` });
}

// A copy of the prefix made once for the run: ten set-ups of wine at once would cost a core each
// for a while and 700 MB of disk each. The system folder, most of that and written by nothing
// here, is linked instead of copied.
async function makePrefix() {
  const system = path.join('drive_c', 'windows', 'system32');
  const templateSystem = path.join(config.prefix, system);
  fs.cpSync(config.prefix, prefix, { recursive: true, verbatimSymlinks: true, preserveTimestamps: true,
    filter: (source) => source !== templateSystem });
  const linked = await run('cp', ['-a', '--link', templateSystem, path.dirname(path.join(prefix, system))],
    { what: 'cp --link' });
  check(linked.code === 0, `could not link ${templateSystem} into ${prefix}\n${linked.stderr}`);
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

// Runs a command line exactly as written (a registered one, or /D= with blanks) and gives its
// exit code.
async function runLine(text) {
  const line = path.join(scratch, 'command-line.txt');
  fs.writeFileSync(line, text);
  return (await helper('run-line', windowsPath(line, env))).code;
}

// The registration's quiet uninstall as Windows runs it, then the end of what it started (the
// copy of itself that removes its own file). Where a launcher runs from the folder, `wait` gives
// the uninstaller a shorter wait for it (before _?=, which NSIS reads only last), and nothing
// waits for the launcher to end.
async function runQuietUninstall(wait) {
  const values = await registration();
  check(values !== null, 'the installation is not registered');
  let line = values.QuietUninstallString;
  if (wait !== undefined) line = line.replace(/( _\?=.*)?$/, (rest) => ` /INUSEWAIT=${wait}${rest}`);
  const code = await runLine(line);
  if (wait === undefined) await settle();
  return code;
}

// Installs silently into `folder` as a player's command line would name it: /D= last and bare,
// blanks and all.
async function runSetupInto(pkg, folder) {
  fs.mkdirSync(path.dirname(folder), { recursive: true });
  installFolder = folder;
  return runLine(`"${windowsPath(pkg.setup, env)}" /S /D=${winInstallFolder()}`);
}

// The registration's text values, or null when there is none. `reg export` writes them in UTF-16
// (reg query's output is in a console code page, which loses letters beyond ASCII).
async function registration() {
  const file = path.join(scratch, 'registration.reg');
  fs.rmSync(file, { force: true });
  const exported = await run(wine, ['reg', 'export', kRegistration, windowsPath(file, env), '/y'], { env, what: 'reg export' });
  if (exported.code !== 0) return null;
  const values = {};
  for (const line of fs.readFileSync(file, 'utf16le').replace(/^\uFEFF/, '').split(/\r?\n/)) {
    const match = /^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$/.exec(line);
    if (match) values[match[1].replace(/\\(.)/g, '$1')] = match[2].replace(/\\(.)/g, '$1');
  }
  return values;
}

function expectRegistration(values, version) {
  const folder = winInstallFolder();
  const wanted = {
    DisplayName: kProduct,
    DisplayVersion: version,
    InstallLocation: folder,
    UninstallString: `"${folder}\\${kUninstaller}" _?=${folder}`,
    QuietUninstallString: `"${folder}\\${kUninstaller}" /S _?=${folder}`,
  };
  check(values !== null, 'the installation is not registered');
  for (const [name, value] of Object.entries(wanted)) {
    check(values[name] === value, `the registration's ${name} is ${JSON.stringify(values[name])}, not ${JSON.stringify(value)}`);
  }
}

function expectShortcut() {
  check(fs.existsSync(shortcut), `there is no Start-menu shortcut ${shortcut}`);
  // The link's target is written in its LinkInfo as the program's full path (in the ANSI code page
  // or, beside it, in UTF-16).
  const target = `${winInstallFolder()}\\${kProgram}`;
  const link = fs.readFileSync(shortcut);
  check(link.includes(Buffer.from(target, 'latin1')) || link.includes(Buffer.from(target, 'utf16le')),
    'the shortcut does not lead to the installed program');
}

// The folder holds exactly the package's files, byte for byte (or the file a test put in place of
// one, as `replaced` names it), its uninstaller and the list of them, which names this folder,
// this version and what the installer put there (each of them, with its digest, and nothing else).
function expectFilesOf(pkg, extra = [], replaced = {}) {
  const names = listing(installFolder);
  const wanted = [...payloadNames(pkg), kUninstaller, kList, ...extra].sort();
  check(JSON.stringify(names) === JSON.stringify(wanted),
    `the installation folder holds ${JSON.stringify(names)}, not ${JSON.stringify(wanted)}`);
  for (const name of payloadNames(pkg)) {
    const original = replaced[name] ?? path.join(pkg.payload, name);
    check(fs.readFileSync(path.join(installFolder, name)).equals(fs.readFileSync(original)),
      `${name} is not the one of ${pkg.version}`);
  }
  const list = readIni(path.join(installFolder, kList));
  const about = list[kProduct] ?? {};
  check(about.Folder === winInstallFolder() && about.Version === pkg.version,
    `the list is of ${JSON.stringify(about)}`);
  const digests = Object.fromEntries(payloadNames(pkg).map((name) => [name, fileDigest(path.join(pkg.payload, name))]));
  digests[kUninstaller] = fileDigest(path.join(installFolder, kUninstaller));
  check(JSON.stringify(list.Files, Object.keys(list.Files ?? {}).sort()) === JSON.stringify(digests, Object.keys(digests).sort()) &&
    !('Earlier' in list), `the list names ${JSON.stringify(list)}, not ${JSON.stringify(digests)}`);
}

// While it waits for the folder, the installer has changed nothing of the installation.
async function expectUnchangedWhileInUse(pkg) {
  for (const name of payloadNames(pkg)) {
    check(fs.readFileSync(path.join(installFolder, name)).equals(fs.readFileSync(path.join(pkg.payload, name))),
      `${name} was replaced while the launcher ran`);
  }
  expectRegistration(await registration(), pkg.version);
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
  const closed = await helper('close-window', kProduct);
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

// The installed launcher with the tests' runtime in place of the SDK's loader, against the
// service, once it has asked for its page; the test plays the page through `connection`.
async function openInstalledLauncher(service) {
  fs.copyFileSync(config.runtime, path.join(installFolder, 'WebView2Loader.dll'));
  const runtime = new Runtime(kStepLimitMs);
  await runtime.start();
  const launcher = start(wine, [path.join(installFolder, kProgram)], {
    env: { ...env, ...serviceEnv(service, env), VELMORAN_TEST_RUNTIME_PORT: String(runtime.port) },
    what: 'the installed launcher',
  });
  const connection = await runtime.connection();
  await connection.note((n) => n.note === 'navigate', 'the launcher asking for its page');
  return { runtime, launcher, connection };
}

// The page's check for a launcher update, which finds `version`.
async function expectUpdateFound(connection, version) {
  const { call } = await connection.call(1, 'check_launcher_update', {});
  check(call.args[1] === true && call.args[2]?.available === true && call.args[2].version === version,
    `the check answered ${JSON.stringify(call.args)}`);
}

// The page's installation of it; resolves once it was sent (a good one is never answered).
function installUpdate(connection) {
  return connection.request({ do: 'message', source: kOwnPage,
    text: JSON.stringify({ id: 2, cmd: 'install_launcher_update', args: { operationId: 'update-1' } }) });
}

function pageEvents(connection) {
  return connection.scripts().flatMap((n) => evaluate(n.text)).filter((c) => c.kind === 'event').map((c) => c.args[0]);
}

async function startServiceWithUpdate() {
  return startService(config.service, path.join(scratch, 'service'),
    ['--launcher-version', next.version, '--windows-package', next.setup]);
}

// The installed launcher finds the update, refuses to install it with `message` once the package
// has arrived, and goes on as it was: its files, shortcut and registration unchanged, the package
// gone, no installer left running; its window then closes with 0.
async function expectUpdateRefused(service, message) {
  const { runtime, launcher, connection } = await openInstalledLauncher(service);
  await expectUpdateFound(connection, next.version);
  const { call } = await connection.call(2, 'install_launcher_update', { operationId: 'update-1' });
  check(call.args[1] === false && call.args[2] === message, `the installation answered ${JSON.stringify(call.args)}`);
  check(pageEvents(connection).at(-1) === 'launcher-update-ready', 'the page was not told the package had arrived');
  expectFilesOf(release, [], { 'WebView2Loader.dll': config.runtime });
  expectShortcut();
  expectRegistration(await registration(), release.version);
  check(!fs.existsSync(path.join(dataFolder, 'launcher-update.exe')), 'the refused package was kept');

  const { call: closed } = await connection.call(3, 'window|close');
  check(closed.args[1] === true, 'the window did not close');
  check((await launcher.exited).code === 0, 'the launcher did not end with 0');
  runtime.close();
  await settle();
  // An installer that had started would have unpacked beside the files and waited for the launcher.
  check(!fs.existsSync(path.join(installFolder, '.velmoran-installing')), 'an installer ran');
  expectFilesOf(release, [], { 'WebView2Loader.dll': config.runtime });
  await stopService(service);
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

    expectRegistration(await registration(), release.version);
    const removed = await runQuietUninstall();
    check(removed === 0, `the uninstaller ended with ${removed}`);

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
    await helper('window', kProduct);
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
    await expectUnchangedWhileInUse(release);
    await helper('close-window', kProduct);
    await launcher.exited;
    check((await waiting.exited).code === 0, 'the waiting installation failed once the launcher had ended');
    await expectInstalled(next);
  },

  // A failed installation puts back what it replaced: on a first install nothing is left that
  // looks installed, over an existing one the earlier launcher is whole and starts; the sentence
  // says which of the two was true.
  async failure_rolls_back() {
    // A folder where the loader goes cannot be replaced by a file.
    fs.mkdirSync(path.join(installFolder, 'WebView2Loader.dll'), { recursive: true });
    check((await runSetup(release)) === 2, 'the first installation did not fail');
    await expectNothingRegistered();
    check(JSON.stringify(listing(installFolder)) === '[]', `the folder holds ${JSON.stringify(listing(installFolder))}`);
    const refused = readLog(setupLog);
    check(refused.includes(`${winInstallFolder()}\\WebView2Loader.dll is a folder`) && refused.includes('Nothing was changed.') &&
      !refused.includes('as it was'), `the installer said ${JSON.stringify(refused)}`);
    fs.rmdirSync(path.join(installFolder, 'WebView2Loader.dll'));

    check((await runSetup(release)) === 0, 'the first installation failed');
    // The uninstaller, held by another program that lets it be read but not replaced, is the last
    // file before the program.
    const holder = start(wine, [config.helper, 'hold-readable', `${winInstallFolder()}\\${kUninstaller}`],
      { env, input: null, what: 'the helper' });
    await holder.printed('held');
    check((await runSetup(next)) === 2, 'the installation over a held file did not fail');
    await expectInstalled(release);
    const stopped = readLog(setupLog);
    check(stopped.includes(`${kUninstaller} in ${winInstallFolder()} could not be replaced`) &&
      stopped.includes(`${kProduct} ${release.version} in that folder is as it was.`), `the installer said ${JSON.stringify(stopped)}`);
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

  // The interactive mode: the folder page, the progress and the last page, which says that the
  // WebView2 Runtime is missing (wine has none) and where to get it; over a folder in use it asks
  // for the launcher to be closed, and goes on once it is.
  async interactive_install() {
    const first = start(wine, [release.setup], { env, what: 'the interactive installer' });
    await helper('press', kSetupTitle, '&Install');
    // The last page is the one that tells of the runtime (the progress page's details also say
    // where the launcher was installed).
    const last = (await helper('texts', kSetupTitle, kRuntimeMissing)).stdout;
    check(last.includes(kRuntimeMissing) && last.includes(kRuntimeDownload) &&
      last.includes('Get the Microsoft Edge WebView2 Runtime'), `the last page says ${JSON.stringify(last)}`);
    // The player reads the sentence whole: the text fits its label's height.
    const labels = (await helper('fits', kSetupTitle, kRuntimeMissing)).stdout.split('\n')
      .map((line) => /^(\d+) (\d+) (.*)$/.exec(line.trim())).filter(Boolean);
    check(labels.length === 1 && Number(labels[0][1]) <= Number(labels[0][2]),
      `the last page cuts off its text (height needed, height given): ${JSON.stringify(labels.map((l) => l.slice(1)))}`);
    await helper('press', kSetupTitle, '&Finish');
    check((await first.exited).code === 0, 'the interactive installation failed');
    await expectInstalled(release);

    const launcher = start(wine, [path.join(installFolder, kProgram)], { env, what: 'the installed launcher' });
    await helper('window', kProduct);
    const second = start(wine, [next.setup], { env, what: 'the interactive installer' });
    await helper('press', kSetupTitle, '&Install');
    const asked = (await helper('texts', kSetupTitle, 'is running from')).stdout;
    check(asked.includes(`${kProduct} is running from ${winInstallFolder()}. Close it, then click Retry`),
      `the installer asked ${JSON.stringify(asked)}`);
    await expectUnchangedWhileInUse(release);
    await helper('close-window', kProduct);
    await launcher.exited;
    await helper('press', kSetupTitle, '&Retry');
    await helper('texts', kSetupTitle, kRuntimeMissing);
    await helper('press', kSetupTitle, '&Finish');
    check((await second.exited).code === 0, 'the interactive installation over the folder in use failed');
    await expectInstalled(next);
  },

  // The self-update from the installed release to the newer installer: the launcher downloads
  // and checks it, starts it in passive mode and ends with 0; the installer waits for that end,
  // replaces the program and starts the new launcher, which is then the one installed. The player
  // picked a folder of their own, with blanks and letters beyond ASCII in its name.
  async self_update() {
    check((await runSetupInto(release, path.join(prefix, 'drive_c', 'Spiele für alle', 'Wörld of Velmoran'))) === 0,
      'the first installation failed');
    const service = await startServiceWithUpdate();
    const { runtime, launcher, connection } = await openInstalledLauncher(service);
    await expectUpdateFound(connection, next.version);
    await installUpdate(connection);
    const ended = await launcher.exited;
    check(ended.code === 0, `the launcher ended with ${ended.code}\n${ended.stderr}`);
    const events = pageEvents(connection);
    check(events.includes('launcher-update-progress') && events.at(-1) === 'launcher-update-ready',
      `the page was told ${JSON.stringify(events)}`);
    runtime.close();

    // The new launcher's window (wine has no runtime, so its message box saying so).
    const shown = await helper('close-window', kProduct);
    const image = /^found (.*)$/m.exec(shown.stdout)?.[1]?.trim() ?? '';
    check(image.toLowerCase() === `${winInstallFolder()}\\${kProgram}`.toLowerCase(),
      `the window after the update belongs to ${JSON.stringify(image)}`);
    await settle();
    await expectInstalled(next);
    await stopService(service);
  },

  // A package that fails its signature never runs: the page is told, and the installed launcher
  // goes on as it was.
  async wrong_signature() {
    check((await runSetup(release)) === 0, 'the first installation failed');
    const service = await startServiceWithUpdate();
    check((await control(service, 'launcher-release', { version: next.version, wrongSignature: true })) === 200,
      'the service took no wrong signature');
    await expectUpdateRefused(service,
      'Failed to install launcher update: the package signature does not match the launcher\'s update key');
  },

  // A validly signed installer of another version than the one announced (the installed
  // release's own, announced as the next) never runs either: run, it would install that version
  // again, and the next check would offer the same update.
  async other_version() {
    check((await runSetup(release)) === 0, 'the first installation failed');
    const service = await startService(config.service, path.join(scratch, 'service'),
      ['--launcher-version', next.version, '--windows-package', release.setup]);
    await expectUpdateRefused(service,
      `Failed to install launcher update: the installer is version ${release.version}, not the announced ${next.version}`);
  },

  // A folder that holds files of the installer's names: another program's are refused before
  // anything changes, with a sentence naming the first; the player's own files of other names
  // stay through the installation and the removal, and so does a listed file the player changed.
  async others_files() {
    const games = path.join(prefix, 'drive_c', 'Games');
    const folders = [
      {
        what: 'another program',
        folder: path.join(games, 'Another Program'),
        files: {
          'WebView2-LICENSE.txt': 'another program\'s licence',
          'WebView2Loader.dll': 'another program\'s loader',
          [kUninstaller]: 'another program\'s uninstaller',
          'another.exe': 'another program',
        },
        refused: 'WebView2-LICENSE.txt',
      },
      {
        what: 'the player\'s own files',
        folder: path.join(games, 'Mine'),
        files: { 'notes.txt': 'mine', 'screenshots/one.txt': 'a screenshot' },
      },
    ];
    for (const { what, folder, files, refused } of folders) {
      putFiles(folder, files);
      const code = await runSetupInto(release, folder);
      if (refused) {
        check(code === 2, `${what}: the installation ended with ${code}`);
        expectOnly(folder, files, what);
        await expectNothingRegistered();
        const said = readLog(setupLog);
        check(said.includes(`cannot be installed in ${winInstallFolder()}: ${winInstallFolder()}\\${refused} is not a file that the installer put there`) &&
          said.includes('Nothing was changed.'), `${what}: the installer said ${JSON.stringify(said)}`);
        continue;
      }
      check(code === 0, `${what}: the installation ended with ${code}`);
      await expectInstalled(release, Object.keys(files));
      // A listed file the player changed is no longer the installer's to remove.
      const changed = { ...files, 'OpenSSL-LICENSE.txt': 'the player\'s own notes on the licence' };
      putFiles(folder, changed);
      check((await runQuietUninstall()) === 0, `${what}: the uninstall failed`);
      expectOnly(folder, changed, `${what}, after the removal`);
      await expectNothingRegistered();
    }
  },

  // An uninstaller copied to another folder, alone or with the list, removes nothing there (the
  // player's files of the same names stay) and leaves the installation it came from as it is.
  async copied_uninstaller() {
    check((await runSetup(release)) === 0, 'the installation failed');
    const elsewhere = path.join(prefix, 'drive_c', 'Games', 'Elsewhere');
    const files = {
      [kProgram]: 'the player\'s own program',
      'WebView2Loader.dll': 'the player\'s own loader',
      'WebView2-LICENSE.txt': 'the player\'s own licence',
    };
    putFiles(elsewhere, files);
    const winElsewhere = windowsPath(elsewhere, env);
    for (const copied of [[kUninstaller], [kUninstaller, kList]]) {
      for (const name of copied) {
        fs.copyFileSync(path.join(installFolder, name), path.join(elsewhere, name));
        files[name] = fs.readFileSync(path.join(elsewhere, name), 'latin1');
      }
      // As a player would start it, and as the registration would run it there.
      await run(wine, [path.join(elsewhere, kUninstaller), '/S'], { env, what: 'the copied uninstaller' });
      await settle();
      const code = await runLine(`"${winElsewhere}\\${kUninstaller}" /S _?=${winElsewhere}`);
      check(code === 2, `the copied uninstaller (with ${copied.join(', ')}) ended with ${code}`);
      for (const [name, text] of Object.entries(files)) {
        check(fs.existsSync(path.join(elsewhere, name)) && fs.readFileSync(path.join(elsewhere, name), 'latin1') === text,
          `the copied uninstaller (with ${copied.join(', ')}) changed ${name} where it was run`);
      }
      check(readLog(uninstallLog).includes('Nothing was changed.'), `the uninstaller said ${JSON.stringify(readLog(uninstallLog))}`);
      await expectInstalled(release);
    }
  },

  // /D= that names a file, or a folder that cannot be used, installs nothing anywhere: exit 2 and
  // a sentence naming it, never the default folder in its place.
  async folder_not_usable() {
    const file = path.join(prefix, 'drive_c', 'Games', 'a file.txt');
    putFiles(path.dirname(file), { 'a file.txt': 'the player\'s file' });
    const winFile = windowsPath(file, env);
    for (const { asked, said } of [
      { asked: winFile, said: `${winFile} is a file, not a folder` },
      { asked: `${winFile}\\Launcher`, said: `${winFile}\\Launcher cannot be used as the installation folder` },
      { asked: 'Games\\Launcher', said: 'Games\\Launcher cannot be used as the installation folder' },
    ]) {
      const code = await runLine(`"${windowsPath(release.setup, env)}" /S /D=${asked}`);
      check(code === 2, `the installation into ${asked} ended with ${code}`);
      check(!fs.existsSync(installFolder), `the installation into ${asked} went to the default folder`);
      await expectNothingRegistered();
      expectOnly(path.dirname(file), { 'a file.txt': 'the player\'s file' }, `after ${asked}`);
      const log = readLog(setupLog);
      check(log.includes(said) && log.includes('Nothing was changed.'), `the installer said ${JSON.stringify(log)}`);
    }
  },

  // A rollback that cannot put a file back says what the folder then holds and keeps what the
  // next run needs, which puts it back before anything else. While the installer waits for the
  // launcher to end, the test makes the copy aside of the program fail (a folder in its way) and
  // holds the new uninstaller open, so that once moved in it cannot be replaced again.
  async rollback_fails() {
    check((await runSetup(release)) === 0, 'the first installation failed');
    const before = fs.readFileSync(path.join(installFolder, kUninstaller));
    const program = path.join(installFolder, kProgram);
    const holder = start(wine, [config.helper, 'hold', windowsPath(program, env)], { env, input: null, what: 'the helper' });
    await holder.printed('held');
    const waiting = start(wine, [next.setup, '/S'], { env, what: path.basename(next.setup) });
    const staged = path.join(installFolder, kStaging);
    const deadline = Date.now() + kStepLimitMs;
    while (!fs.existsSync(path.join(staged, 'previous'))) {
      check(Date.now() < deadline, 'the installer never came to wait for the launcher');
      await new Promise((r) => setTimeout(r, 50));
    }
    const inTheWay = path.join(staged, 'previous', kProgram);
    fs.mkdirSync(inTheWay);
    const newUninstaller = start(wine, [config.helper, 'hold-movable', windowsPath(path.join(staged, kUninstaller), env)],
      { env, input: null, what: 'the helper' });
    await newUninstaller.printed('held');
    holder.child.stdin.end();
    await holder.exited;
    const ended = await waiting.exited;
    check(ended.code === 2, `the installation ended with ${ended.code}`);
    const said = readLog(setupLog);
    check(said.includes(`${kProgram} in ${winInstallFolder()} could not be copied aside`) &&
      said.includes(`so ${winInstallFolder()} holds ${kProduct} ${release.version} with ${kUninstaller} of ${next.version} in place of its own`) &&
      !said.includes('as it was'), `the installer said ${JSON.stringify(said)}`);
    // What the sentence says: the earlier files but the uninstaller, whose earlier copy is kept.
    for (const name of payloadNames(release)) {
      check(fs.readFileSync(path.join(installFolder, name)).equals(fs.readFileSync(path.join(release.payload, name))),
        `${name} is not the one of ${release.version}`);
    }
    check(!fs.readFileSync(path.join(installFolder, kUninstaller)).equals(before), 'the uninstaller is the earlier one');
    check(fs.readFileSync(path.join(staged, 'previous', kUninstaller)).equals(before), 'the earlier uninstaller was not kept');
    expectRegistration(await registration(), release.version);

    // The next run, over a launcher running from the folder, puts the uninstaller back before it
    // waits, then stops.
    fs.rmdirSync(inTheWay);
    newUninstaller.child.stdin.end();
    await newUninstaller.exited;
    const again = start(wine, [config.helper, 'hold', windowsPath(program, env)], { env, input: null, what: 'the helper' });
    await again.printed('held');
    check((await runSetup(next, ['/S', '/INUSEWAIT=1'])) === 2, 'the next run did not stop at the running launcher');
    again.child.stdin.end();
    await again.exited;
    const finished = readLog(setupLog);
    check(finished.includes(`${winInstallFolder()} holds ${kProduct} ${release.version} again; nothing else was changed.`),
      `the next run said ${JSON.stringify(finished)}`);
    await expectInstalled(release);
    check(fs.readFileSync(path.join(installFolder, kUninstaller)).equals(before), 'the earlier uninstaller is not back');
    check((await runSetup(next)) === 0, 'the installation failed once nothing was in its way');
    await expectInstalled(next);
  },

  // The registration's quiet uninstall while the launcher runs ends with the uninstall's own
  // failure and keeps every file.
  async uninstall_while_running() {
    check((await runSetup(release)) === 0, 'the installation failed');
    const launcher = start(wine, [path.join(installFolder, kProgram)], { env, what: 'the installed launcher' });
    await helper('window', kProduct);
    const code = await runQuietUninstall(2);
    check(code !== 0, 'the uninstall ended with 0 while the launcher ran');
    await expectInstalled(release);
    check(readLog(uninstallLog).includes(`${kProduct} is still running from ${winInstallFolder()} after 2 seconds`),
      `the uninstaller said ${JSON.stringify(readLog(uninstallLog))}`);
    await helper('close-window', kProduct);
    await launcher.exited;
    check((await runQuietUninstall()) === 0, 'the uninstall failed once the launcher had ended');
    check(!fs.existsSync(installFolder), `the installation folder holds ${JSON.stringify(listing(installFolder))}`);
    await expectNothingRegistered();
  },

  // The passive mode over a running launcher ends by itself once its wait is over, with 2 and the
  // sentence in its log, asking nothing.
  async passive_while_running() {
    check((await runSetup(release)) === 0, 'the installation failed');
    const launcher = start(wine, [path.join(installFolder, kProgram)], { env, what: 'the installed launcher' });
    await helper('window', kProduct);
    const passive = await run(wine, [next.setup, '/passive', '/INUSEWAIT=2'], { env, what: 'the passive installer' });
    check(passive.code === 2, `the passive installation ended with ${passive.code}`);
    check(readLog(setupLog).includes(`${kProduct} is still running from ${winInstallFolder()} after 2 seconds; close it and try again. Nothing was changed.`),
      `the installer said ${JSON.stringify(readLog(setupLog))}`);
    await expectInstalled(release);
    await helper('close-window', kProduct);
    await launcher.exited;
  },

  // An installation made before the installer kept its list (here: one whose list is gone), in
  // the folder the registration names, is updated and gets its list.
  async installation_without_list() {
    check((await runSetup(release)) === 0, 'the installation failed');
    fs.rmSync(path.join(installFolder, kList), { force: true });
    check((await runSetup(next)) === 0, 'the update of the installation without a list failed');
    await expectInstalled(next);
  },

  // A launcher that no installer put where it runs (here the build's own command harness) says
  // so when asked to install an update, before it downloads anything, and no installer runs.
  async outside_installation() {
    const service = await startServiceWithUpdate();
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
