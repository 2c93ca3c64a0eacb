// The Windows launcher as a player's system runs it: the real velmoran-launcher.exe under wine on
// a virtual X server, with its real window, message loop and threads. In place of Microsoft's
// runtime, which wine lacks, the tests' WebView2Loader.dll (tests/windows/webview2_runtime) sits
// beside a copy of the program; this script plays the page's side through it (files the page
// asks for, messages it posts, navigations, new windows, downloads, permission requests) and
// reads back what the shell did: the responses, the scripts it ran in the page, its window, its
// exit code. The group "runtime" runs the program beside the SDK's real loader with no runtime.
//
// Run inside tests/windows/with-display-prefix and scripts/with-virtual-display:
//   node tests/windows/shell_test.mjs GROUP WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Runtime as TestRuntime, evaluate, kOwnPage, within as withinBound } from './test_runtime.mjs';
import { endChildren, serviceEnv as serviceSettings, startService as startLinuxService, wine, wineEnv, windowsPath }
  from './wine_support.mjs';

const [group, windowsBuild, linuxBuild] = process.argv.slice(2);
const source = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
// The one bound of every wait: a healthy step never comes near it, only a shell that skips its
// step (or hangs) reaches it.
const kBoundMs = (process.env.CI === 'true' ? 3 : 1) * 120_000;
const kTitle = 'World of Velmoran Launcher';
const kRuntimeSentence =
  'The launcher cannot show its window because the Microsoft Edge WebView2 Runtime is not installed on this ' +
  'computer. Get it from Microsoft at https://developer.microsoft.com/microsoft-edge/webview2/ and start the ' +
  'launcher again.';
const kRefusedSentence =
  'The launcher cannot start because another program keeps this account out of its single-instance lock, so it ' +
  'cannot tell whether the launcher already runs. Sign out of Windows and back in, then start the launcher again.';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-shell-'));
const children = new Set();
const cleanups = [];
let passed = 0;
const failures = [];

function check(condition, what, detail = '') {
  if (condition) {
    passed += 1;
  } else {
    failures.push(`${what}${detail ? `: ${detail}` : ''}`);
    console.error(`FAILED: ${what}${detail ? `\n  ${detail}` : ''}`);
  }
}

function within(promise, what) {
  return withinBound(promise, what, kBoundMs);
}

// A string literal as the shell writes one: JSON's form with everything outside ASCII escaped.
function literal(text) {
  return JSON.stringify(text).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

// ---- the tests' runtime, seen from here (test_runtime.mjs) ----

class Runtime extends TestRuntime {
  constructor() {
    super(kBoundMs);
  }

  async start() {
    await super.start();
    cleanups.push(() => this.close());
  }
}

// ---- the launcher ----

// A folder with a copy of the program and, unless told otherwise, the tests' runtime beside it.
function appFolder(name, { loader = 'test' } = {}) {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder, { recursive: true });
  const program = path.join(folder, 'velmoran-launcher.exe');
  try {
    fs.linkSync(path.join(windowsBuild, 'velmoran-launcher.exe'), program);
  } catch {
    fs.copyFileSync(path.join(windowsBuild, 'velmoran-launcher.exe'), program);
  }
  if (loader === 'test') {
    fs.copyFileSync(path.join(windowsBuild, 'tests', 'webview2-test-runtime', 'WebView2Loader.dll'),
      path.join(folder, 'WebView2Loader.dll'));
  }
  return program;
}

function startLauncher(program, { env = {}, cwd = path.dirname(program) } = {}) {
  const child = spawn(wine, [program], { cwd, env: wineEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  const run = { child, stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.ended = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      children.delete(child);
      run.code = code;
      resolve(signal ? `signal ${signal}` : code);
    }),
  );
  return run;
}

function ended(run, what) {
  return within(run.ended, `${what} ending`);
}

// A launcher with the tests' runtime, once its page has been asked for.
async function openLauncher(runtime, program, env = {}) {
  const run = startLauncher(program, { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), ...env } });
  const connection = await runtime.connection();
  await connection.note((n) => n.note === 'navigate', 'the launcher navigating to its page');
  // The page's operations answer from the moment the page is asked for.
  return { run, connection };
}

async function closeLauncher(launcher, what) {
  const { call } = await launcher.connection.call(9000, 'window|close');
  check(call.args[1] === true, `${what}: window|close is answered`, JSON.stringify(call.args));
  const code = await ended(launcher.run, what);
  check(code === 0, `${what}: closing the window ends the launcher with 0`, `${code}\n${launcher.run.stderr}`);
}

// X windows of the display with exactly this title (the launcher's by default), with their sizes.
function xWindows(title = kTitle) {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title.replace(/[.?*+^$()[\]{}|\\]/g, '\\$&')}$`], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    ids = [];
  }
  return ids.map((id) => {
    const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
    return {
      id,
      width: Number(info.match(/Width: (\d+)/)[1]),
      height: Number(info.match(/Height: (\d+)/)[1]),
    };
  });
}

async function until(test, what) {
  return within(
    (async () => {
      for (;;) {
        const value = await test();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    })(),
    what,
  );
}

// The launcher's data folder in the prefix, as Windows names it and as this system does.
const kDataFolder = `C:\\users\\${os.userInfo().username}\\AppData\\Local\\VelmoranLauncher`;
const dataFolder = () => path.join(process.env.WINEPREFIX, 'drive_c', 'users', os.userInfo().username, 'AppData', 'Local',
  'VelmoranLauncher');
const logSize = () => {
  const log = path.join(dataFolder(), 'saved-data.log');
  return fs.existsSync(log) ? fs.statSync(log).size : 0;
};
// What the activity log gained since it had `before` bytes.
const addedLog = (before) => {
  const log = path.join(dataFolder(), 'saved-data.log');
  return fs.existsSync(log) ? fs.readFileSync(log).subarray(before).toString('utf8') : '';
};

// A launcher that cannot start: one message box titled as the launcher, which it waits on; once
// the box is closed it ends with 101, the sentence on standard error.
async function closeBox(run, what, expectedSentence) {
  const boxes = await until(() => {
    const found = xWindows();
    return found.length > 0 && found;
  }, `${what}: the message box`);
  check(boxes.length === 1 && boxes[0].width < 1168 && boxes[0].height < 722,
    `${what}: one message box titled "${kTitle}" shows, and no launcher window`, JSON.stringify(boxes));
  check(run.code === undefined, `${what}: the launcher waits for the player to close the box`);
  execFileSync('xdotool', ['key', 'Return']);
  const code = await ended(run, what);
  check(code === 101, `${what}: closing the box ends the launcher with 101`, `${code}\n${run.stderr}`);
  check(run.stderr.includes(`error: ${expectedSentence}`), `${what}: the sentence is on standard error`, run.stderr);
}

// ---- groups ----

// The page: served from the launcher's own origin with its bytes and type, a 404 for a name that is
// not embedded; the environment and the web view set up in the safe form.
async function pageGroup() {
  const runtime = new Runtime();
  await runtime.start();
  const program = appFolder('page');
  const launcher = await openLauncher(runtime, program);
  const { connection } = launcher;

  const environment = connection.notes.find((n) => n.note === 'environment');
  check(environment.loader.toLowerCase() === windowsPath(path.join(path.dirname(program), 'WebView2Loader.dll')).toLowerCase(),
    'the loader is the one beside the program', environment.loader);
  check(/\\VelmoranLauncher\\WebView2$/.test(environment.userDataFolder || ''),
    "the web view's profile lives in the launcher's data folder", environment.userDataFolder);
  check(JSON.stringify(environment.options.schemes) ===
    JSON.stringify([{ authority: true, name: 'velmoran', origins: ['velmoran://app'], secure: true }]),
    'the page scheme is registered as secure, with an authority, for its own origin only',
    JSON.stringify(environment.options));
  check(typeof environment.options.targetVersion === 'string' && /^\d+\.0\.\d+\.\d+$/.test(environment.options.targetVersion),
    'the options name the runtime version the SDK was written for', environment.options.targetVersion);
  const navigate = connection.notes.find((n) => n.note === 'navigate');
  check(navigate.uri === kOwnPage, 'the window navigates to the own index page', navigate.uri);

  // The program file: a GUI program with its version, its icon in six sizes and its manifest.
  const { program: file } = await connection.request({ do: 'program' });
  check(file.subsystem === 2, 'the launcher is a GUI-subsystem program (no console)', String(file.subsystem));
  const cmake = fs.readFileSync(path.join(source, 'CMakeLists.txt'), 'utf8');
  const projectVersion = cmake.match(/project\(velmoran_launcher VERSION ([0-9.]+)/)[1];
  check(JSON.stringify(file.fileVersion) === JSON.stringify([...projectVersion.split('.').map(Number), 0]) &&
    file.productVersion === projectVersion && projectVersion === '1.0.25',
    'the version resource carries the project\'s version 1.0.25', JSON.stringify(file));
  check(JSON.stringify([...file.iconSizes].sort((a, b) => a - b)) === JSON.stringify([16, 24, 32, 48, 64, 128]),
    'the application icon comes in six sizes', JSON.stringify(file.iconSizes));
  check(/name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"/.test(file.manifest) &&
    /<dpiAwareness[^>]*>PerMonitorV2/.test(file.manifest),
    'the manifest asks for Common Controls 6 and per-monitor DPI awareness', file.manifest);

  const state = await connection.request({ do: 'state' });
  check(JSON.stringify(state.filters) === JSON.stringify(['velmoran://app/*']), 'only the own origin is served',
    JSON.stringify(state.filters));
  const expectedSettings = {
    IsScriptEnabled: true, IsWebMessageEnabled: true, AreDefaultScriptDialogsEnabled: false,
    AreHostObjectsAllowed: false, IsStatusBarEnabled: false, AreDevToolsEnabled: false,
    AreDefaultContextMenusEnabled: false, IsZoomControlEnabled: false, AreBrowserAcceleratorKeysEnabled: false,
    IsPasswordAutosaveEnabled: false, IsGeneralAutofillEnabled: false,
  };
  for (const [name, value] of Object.entries(expectedSettings)) {
    check(state.settings[name] === value, `the web view's ${name} is ${value}`, JSON.stringify(state.settings));
  }
  check(state.hostObjectAdded === false, 'no host object is given to the page');
  check(state.externalDrop === false, 'files dropped on the window never reach the page');
  check((state.window.exstyle & 0x10) !== 0, 'the window takes dropped files itself (WS_EX_ACCEPTFILES)');
  const css = fs.readFileSync(path.join(source, 'web', 'css', 'launcher.css'), 'utf8');
  const base = css.match(/--bg-darkest:\s*#([0-9a-f]{6})/i)[1];
  const rgb = [0, 2, 4].map((i) => parseInt(base.slice(i, i + 2), 16));
  check(JSON.stringify(state.background) === JSON.stringify([255, ...rgb]),
    "the view's colour before the page draws is the page's base colour", JSON.stringify(state.background));
  check(state.documentScripts.length === 1 && state.documentScripts[0].includes('messageHandlers') &&
    state.documentScripts[0].includes('velmoran: handler'),
    'the page finds its message handler where it looks for it', JSON.stringify(state.documentScripts));

  const web = (name) => fs.readFileSync(path.join(source, 'web', name));
  const cases = [
    { uri: 'velmoran://app/index.html', status: 200, type: 'text/html', bytes: web('index.html') },
    { uri: 'velmoran://app/', status: 200, type: 'text/html', bytes: web('index.html') },
    { uri: 'velmoran://app/css/launcher.css', status: 200, type: 'text/css', bytes: web('css/launcher.css') },
    { uri: 'velmoran://app/img/logo.png', status: 200, type: 'image/png', bytes: web('img/logo.png') },
    { uri: 'velmoran://app/js/main.js?cache=1#top', status: 200, type: 'text/javascript', bytes: web('js/main.js') },
    { uri: 'velmoran://app/js/%6Dain.js', status: 200, type: 'text/javascript', bytes: web('js/main.js') },
    { uri: 'velmoran://app/js/no-such-module.js', status: 404 },
    { uri: 'velmoran://app/../index.html', status: 404 },
  ];
  for (const c of cases) {
    const reply = await connection.request({ do: 'request', uri: c.uri });
    check(reply.status === c.status, `${c.uri} is answered with ${c.status}`, `${reply.status} ${reply.reason}`);
    if (c.status === 200) {
      check(reply.headers['Content-Type'] === c.type, `${c.uri} is served as ${c.type}`, JSON.stringify(reply.headers));
      check(Buffer.from(reply.body, 'base64').equals(c.bytes), `${c.uri} is served with the embedded bytes`,
        `${Buffer.from(reply.body, 'base64').length} bytes, expected ${c.bytes.length}`);
    } else {
      check(!reply.body, `${c.uri} has no body`, reply.body);
    }
  }
  await closeLauncher(launcher, 'the page group');
}

// The bridge: calls routed through the permission check and answered with the shared script text,
// events of a running command, foreign messages and navigations refused, links to the opener.
async function bridgeGroup() {
  const runtime = new Runtime();
  await runtime.start();
  const record = path.join(scratch, 'opened.txt');
  const recorder = windowsPath(path.join(windowsBuild, 'tests', 'velmoran-link-recorder.exe'));
  // The system's handler of https addresses, for this test only: the prefix's own comes back after.
  const key = 'HKLM\\Software\\Classes\\https\\shell\\open\\command';
  let previous = null;
  try {
    const listed = execFileSync(wine, ['reg', 'query', key, '/ve'], { env: wineEnv(), encoding: 'utf8' });
    previous = listed.match(/REG_SZ\s+(.*\S)\s*$/m)?.[1] ?? null;
  } catch {
    previous = null;
  }
  execFileSync(wine, ['reg', 'add', key, '/ve', '/d', `"${recorder}" "%1"`, '/f'], { env: wineEnv(), stdio: 'ignore' });
  cleanups.push(() => execFileSync(wine, previous !== null ? ['reg', 'add', key, '/ve', '/d', previous, '/f'] : ['reg', 'delete', key, '/f'],
    { env: wineEnv(), stdio: 'ignore' }));

  let service;
  let serviceEnv = {};
  let game;
  if (linuxBuild && fs.existsSync(path.join(linuxBuild, 'tools', 'velmoran-test-service'))) {
    service = await startService(path.join(scratch, 'service'));
    serviceEnv = serviceSettings(service);
    game = path.join(scratch, 'Spiel');
    fs.cpSync(path.join(scratch, 'service', 'launcher', 'game-files'), game, { recursive: true });
  }
  check(service !== undefined, 'the Linux build holds the test service (build it first)', linuxBuild);

  const launcher = await openLauncher(runtime, appFolder('bridge'), { ...serviceEnv, VELMORAN_LINK_RECORD: windowsPath(record) });
  const { connection } = launcher;

  // A call refused by the permission table, answered with exactly the script the GTK shell runs.
  const refused = await connection.call(2, 'window|set_size', { width: 10 });
  check(refused.script === `window.__velmoran.answer(JSON.parse(${literal('2')}), false, ${literal('Command window|set_size not allowed by ACL')}, null);`,
    'a call outside the permission table is refused with the shared answer script', refused.script);
  // A call routed to the dispatcher, its answer parsed by the page.
  const settings = await connection.call('settings-1', 'load_launcher_settings');
  check(settings.call.args[1] === true && 'gameDirectory' in settings.call.args[2],
    'a permitted command is routed and its result reaches the page', settings.script);
  check(settings.script.startsWith(`window.__velmoran.answer(JSON.parse(${literal(JSON.stringify('settings-1'))}), true, JSON.parse(`),
    'the answer keeps the id the page sent', settings.script);
  // Arguments refused by the shell's own decoder.
  const badArgs = await connection.call(3, 'opener|open_url', {});
  check(badArgs.call.args[1] === false && /url/.test(badArgs.call.args[2]), 'an operation without its argument is refused in words',
    badArgs.script);

  // A message from a page of another origin is dropped: the next call's answer is the next script.
  const before = connection.notes.length;
  await connection.request({ do: 'message', source: 'https://example.com/', text: JSON.stringify({ id: 4, cmd: 'load_launcher_settings', args: {} }) });
  await connection.request({ do: 'message', source: 'velmoran://app.example.com/', text: JSON.stringify({ id: 5, cmd: 'load_launcher_settings', args: {} }) });
  await connection.request({ do: 'message', source: kOwnPage, json: '{"id":6}' });
  await connection.call(7, 'load_launcher_settings');
  const answered = connection.scripts(before).flatMap((n) => evaluate(n.text)).filter((c) => c.kind === 'answer').map((c) => c.args[0]);
  check(JSON.stringify(answered) === JSON.stringify([7]), 'messages of other origins and messages that are not text get no answer',
    JSON.stringify(answered));
  check(/another origin sent a message; it was dropped/.test(launcher.run.stderr), 'a dropped message is told on standard error',
    launcher.run.stderr);

  // Navigations away from the own pages are cancelled, in the page and in its frames.
  const navigations = [
    { uri: 'velmoran://app/index.html', cancel: false },
    { uri: 'velmoran://app/index.html#settings', cancel: false },
    { uri: 'https://example.com/', cancel: true },
    { uri: 'velmoran://app.example.com/index.html', cancel: true },
    { uri: 'file:///C:/windows/win.ini', cancel: true },
    { uri: 'https://example.com/frame', frame: true, cancel: true },
  ];
  for (const n of navigations) {
    const reply = await connection.request({ do: 'navigate', uri: n.uri, frame: n.frame === true });
    check(reply.cancel === n.cancel, `a navigation${n.frame ? ' of a frame' : ''} to ${n.uri} is ${n.cancel ? '' : 'not '}cancelled`,
      JSON.stringify(reply));
  }

  // Downloads are cancelled and every permission request is denied.
  const download = await connection.request({ do: 'download' });
  check(download.handlers === 1 && download.cancel === true, 'a download the page starts is cancelled', JSON.stringify(download));
  for (const [name, kind] of [['microphone', 1], ['camera', 2], ['location', 3], ['notifications', 4], ['clipboard', 6]]) {
    const reply = await connection.request({ do: 'permission', kind });
    check(reply.handlers === 1 && reply.state === 2, `the page's request for the ${name} is denied`, JSON.stringify(reply));
  }

  // Links: an https address goes to the system's handler; a file: address, and one that the
  // handler's command line would cut apart, are refused.
  const links = [
    { uri: 'file:///C:/windows/win.ini', opened: false },
    { uri: 'javascript:alert(1)', opened: false },
    { uri: 'https://worldofvelmoran.example/" "--flag', opened: false },
    { uri: 'https://worldofvelmoran.example/shop?x=1&y=2', opened: true },
  ];
  for (const link of links) {
    const reply = await connection.request({ do: 'new-window', uri: link.uri });
    check(reply.handled === true, `no new window is made for ${link.uri}`, JSON.stringify(reply));
  }
  const opened = await until(() => fs.existsSync(record) && fs.readFileSync(record, 'utf8'), 'the https link reaching its handler');
  check(opened.split('\n').filter(Boolean).join('|') === links[3].uri, 'only the https link is handed to the system\'s handler', opened);
  // The page's own call of the opener takes the same rule.
  const fileCall = await connection.call(8, 'opener|open_url', { url: 'file:///C:/windows/win.ini' });
  check(fileCall.script === `window.__velmoran.answer(JSON.parse(${literal('8')}), false, ${literal('The launcher does not open addresses like file:///C:/windows/win.ini; only http, https, mailto and tel addresses are opened.')}, null);`,
    'the page\'s own file: address is refused by the opener', fileCall.script);
  const quoted = await connection.call(9, 'opener|open_url', { url: 'https://worldofvelmoran.example/a"b' });
  check(quoted.script === `window.__velmoran.answer(JSON.parse(${literal('9')}), false, ${literal('The launcher does not open addresses with spaces, quotes or control characters in them.')}, null);`,
    'the page\'s own address with a quote is refused by the opener', quoted.script);

  // A running command's events reach the page as event scripts.
  if (game) {
    const configured = await connection.call(10, 'configure_game_directory', { gameDirectory: windowsPath(game) });
    check(configured.call.args[1] === true, 'the game folder is configured', configured.script);
    const from = connection.notes.length;
    const repair = await connection.call(11, 'repair_check', { mode: 'quick', operationId: 'repair-shell-1' });
    check(repair.call.args[1] === true, 'the Quick Repair answers', repair.script.slice(0, 400));
    const events = connection.scripts(from).flatMap((n) => evaluate(n.text).map((c) => ({ ...c, text: n.text })))
      .filter((c) => c.kind === 'event');
    const progress = events.filter((e) => e.args[1] && e.args[1].operationId === 'repair-shell-1');
    check(progress.length > 0, 'the running command\'s events reach the page', JSON.stringify(events.map((e) => e.args[0])));
    const first = progress[0];
    if (first) {
      check(first.text === `window.__velmoran.event(${literal(first.args[0])}, JSON.parse(${literal(JSON.stringify(first.args[1]))}));`,
        'an event arrives as the shared event script', first.text);
    }
  }
  await closeLauncher(launcher, 'the bridge group');
  if (service) service.child.kill('SIGTERM');
}

// The window: its inner size at 96 and 144 DPI, frameless, never maximised; minimise, close and
// Alt+F4, also while an operation runs.
async function windowGroup() {
  const runtime = new Runtime();
  await runtime.start();
  const program = appFolder('window');
  const setDpi = (dpi) =>
    execFileSync(wine, ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', String(dpi), '/f'],
      { env: wineEnv(), stdio: 'ignore' });
  cleanups.push(() => setDpi(96));

  for (const [dpi, width, height] of [[96, 1168, 722], [144, 1752, 1083]]) {
    setDpi(dpi);
    const launcher = await openLauncher(runtime, program);
    const state = await launcher.connection.request({ do: 'state' });
    const w = state.window;
    check(w.dpi === dpi, `the window runs at ${dpi} DPI`, JSON.stringify(w));
    check(JSON.stringify(w.client) === JSON.stringify([width, height]), `the inner size at ${dpi} DPI is ${width} x ${height}`,
      JSON.stringify(w.client));
    check(JSON.stringify(w.frame) === JSON.stringify(w.client), `at ${dpi} DPI the window has no title bar or border`,
      JSON.stringify(w));
    check(JSON.stringify(state.bounds) === JSON.stringify([0, 0, width, height]), `at ${dpi} DPI the page fills the window`,
      JSON.stringify(state.bounds));
    const x11 = xWindows();
    check(x11.length === 1 && x11[0].width === width && x11[0].height === height,
      `at ${dpi} DPI the display shows one window of ${width} x ${height}`, JSON.stringify(x11));
    if (dpi === 96) {
      check(w.title === kTitle && w.visible && !w.iconic && !w.zoomed, 'the window shows, titled, neither minimised nor maximised',
        JSON.stringify(w));
      check((w.style & 0x20000) !== 0 && (w.style & 0x10000) === 0 && (w.style & 0x40000) === 0,
        'the window can be minimised but has neither a maximise box nor a sizing border', w.style.toString(16));
      check((w.exstyle & 0x40000) !== 0 && (w.exstyle & 0x80) === 0, 'the window is in the taskbar', w.exstyle.toString(16));
      // Centred on its monitor's work area from the start, and again when the page asks.
      const centred = (win) => {
        const [left, top, right, bottom] = win.workArea;
        return [left + Math.trunc((right - left - win.frame[0]) / 2), top + Math.trunc((bottom - top - win.frame[1]) / 2)];
      };
      check(JSON.stringify(w.position) === JSON.stringify(centred(w)), 'the window first shows centred', JSON.stringify(w));
      await launcher.connection.request({ do: 'move', x: 10, y: 20 });
      const away = (await launcher.connection.request({ do: 'state' })).window;
      check(JSON.stringify(away.position) === JSON.stringify([10, 20]), 'the window was moved away', JSON.stringify(away));
      const moved = await launcher.connection.call(22, 'window|center');
      const again = (await launcher.connection.request({ do: 'state' })).window;
      check(moved.call.args[1] === true && JSON.stringify(again.position) === JSON.stringify(centred(again)),
        'the page\'s centre request centres the window', JSON.stringify(again));
      // A move needs a mouse button held on the title bar.
      const drag = await launcher.connection.call(23, 'window|start_dragging');
      check(drag.script === `window.__velmoran.answer(JSON.parse(${literal('23')}), false, ${literal('The window can only be moved while a mouse button is held on the title bar.')}, null);`,
        'a move without a held button is refused in the GTK shell\'s words', drag.script);
      // Neither the page's double click on its title bar nor the system's maximise changes it.
      const toggled = await launcher.connection.call(20, 'window|toggle_maximize');
      check(toggled.call.args[1] === true, 'the double click\'s toggle is granted', toggled.script);
      await launcher.connection.request({ do: 'post', message: 0x0112, wparam: 0xf030, lparam: 0 });
      const after = (await launcher.connection.request({ do: 'state' })).window;
      check(!after.zoomed && JSON.stringify(after.client) === JSON.stringify(w.client), 'the window is never maximised',
        JSON.stringify(after));
      // Minimise.
      const minimised = await launcher.connection.call(21, 'window|minimize');
      check(minimised.call.args[1] === true, 'window|minimize is answered', minimised.script);
      const small = (await launcher.connection.request({ do: 'state' })).window;
      check(small.iconic === true, 'the page\'s minimise minimises the window', JSON.stringify(small));
    }
    await closeLauncher(launcher, `the window at ${dpi} DPI`);
  }
  setDpi(96);

  // Alt+F4 at the launcher's window.
  {
    const launcher = await openLauncher(runtime, program);
    const front = await launcher.connection.request({ do: 'foreground-launcher' });
    check(front.foreground === true, 'the launcher\'s window has the keyboard', JSON.stringify(front));
    await launcher.connection.request({ do: 'send-keys', keys: [[0x12, true], [0x73, true], [0x73, false], [0x12, false]] });
    const code = await ended(launcher.run, 'the launcher after Alt+F4');
    check(code === 0, 'Alt+F4 ends the launcher with 0', `${code}\n${launcher.run.stderr}`);
  }

  // Closing while an operation runs: the launcher update check waits on a server that never
  // answers, and the window's close ends the launcher at once, the check still unanswered.
  {
    const held = [];
    const server = net.createServer((socket) => held.push(socket));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    cleanups.push(() => {
      for (const s of held) s.destroy();
      server.close();
    });
    const url = `https://127.0.0.1:${server.address().port}/launcher/updater/latest.json`;
    const launcher = await openLauncher(runtime, program, { VELMORAN_UPDATE_URL: url });
    const from = launcher.connection.notes.length;
    await launcher.connection.request({ do: 'message', source: kOwnPage,
      text: JSON.stringify({ id: 30, cmd: 'check_launcher_update', args: {} }) });
    await until(() => held.length > 0, 'the update check reaching the server');
    await closeLauncher(launcher, 'the launcher closed during an operation');
    const answers = launcher.connection.scripts(from).flatMap((n) => evaluate(n.text)).filter((c) => c.kind === 'answer')
      .map((c) => c.args[0]);
    check(!answers.includes(30), 'the close did not wait for the running operation', JSON.stringify(answers));
  }
}

// A second start in each case of the table, and a name held by an object of another kind.
async function instanceGroup() {
  const runtime = new Runtime();
  await runtime.start();
  const program = appFolder('instance');
  const second = async (what) => {
    const run = startLauncher(program, { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port) } });
    const code = await ended(run, what);
    check(code === 0, `${what} ends with 0`, `${code}\n${run.stderr}`);
  };
  const state = async (launcher) => (await launcher.connection.request({ do: 'state' })).window;

  const launcher = await openLauncher(runtime, program);
  check((await launcher.connection.request({ do: 'foreground-launcher' })).foreground, 'the first window is in front');
  await second('a second start while the window is in front');
  let w = await state(launcher);
  check(w.iconic === true, 'a second start minimises the window that was in front', JSON.stringify(w));

  await second('a second start while the window is minimised');
  w = await state(launcher);
  check(w.iconic === false && w.foreground === true, 'a second start restores a minimised window and brings it forward',
    JSON.stringify(w));

  check((await launcher.connection.request({ do: 'foreground-other' })).foreground, 'another window comes in front');
  await second('a second start while the window is behind another');
  w = await state(launcher);
  check(w.iconic === false && w.foreground === true, 'a second start brings a window from behind another forward',
    JSON.stringify(w));
  check(xWindows().length === 1, 'the second starts opened no window of their own', JSON.stringify(xWindows()));

  // Another program's window with the launcher's title (Explorer at the install folder) in front:
  // a second start acts on the launcher's window, never on that one.
  {
    const { decoy } = await launcher.connection.request({ do: 'decoy' });
    check(decoy.title === kTitle && decoy.foreground === true, 'a window of another class with the launcher\'s title is in front',
      JSON.stringify(decoy));
    await second('a second start beside a window with the launcher\'s title');
    w = await state(launcher);
    check(w.iconic === false && w.foreground === true, 'a second start brings the launcher forward, not the other window',
      JSON.stringify(w));
    const after = (await launcher.connection.request({ do: 'decoy' })).decoy;
    check(after.iconic === false && after.visible === true, 'the other window with the launcher\'s title is left as it was',
      JSON.stringify(after));
  }
  await closeLauncher(launcher, 'the first launcher');

  // The first launcher holds the mutex and has no window yet: a second start waits for the window
  // and then brings it forward.
  {
    const run = startLauncher(program, { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), VELMORAN_TEST_RUNTIME_HOLD: '1' } });
    const connection = await runtime.connection();
    const environment = await connection.note((n) => n.note === 'environment', 'the held launcher asking for its runtime');
    await connection.note((n) => n.note === 'holding', 'the launcher being held');
    check(environment.launcherWindow === 0, 'the held launcher has no window yet', JSON.stringify(environment));
    const later = startLauncher(program, { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port) } });
    // Time enough for a later start that does not wait to have ended: one that waits is still there.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    check(later.code === undefined, 'a second start before the first has its window waits for it', `${later.code}\n${later.stderr}`);
    await connection.request({ do: 'release' });
    await connection.note((n) => n.note === 'navigate', 'the released launcher opening its page');
    const code = await ended(later, 'the second start that waited');
    check(code === 0, 'the second start that waited ends with 0', `${code}\n${later.stderr}`);
    const held = { run, connection };
    w = await state(held);
    check(w.visible === true && w.iconic === false && w.foreground === true,
      'the window that came while the second start waited is shown in front', JSON.stringify(w));
    check(xWindows().length === 1, 'the second start that waited opened no window of its own', JSON.stringify(xWindows()));
    await closeLauncher(held, 'the launcher that was held');
  }

  // The single-instance name held by something else: an object of another kind (the launcher
  // starts without its protection), one this account may not open under the session's shared
  // name (which another account could hold: the launcher's own name is elsewhere, and it starts),
  // and one this account may not open under the launcher's own name (it cannot tell whether a
  // launcher runs, and says so).
  const holdName = async (name, kind) => {
    const holder = spawn(wine, [path.join(windowsBuild, 'tests', 'velmoran-name-holder.exe'), name, kind],
      { env: wineEnv(), stdio: ['pipe', 'pipe', 'ignore'] });
    children.add(holder);
    const ready = await within(new Promise((resolve) => {
      let out = '';
      holder.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out.trim());
      });
    }), 'the name holder starting');
    check(ready === 'ready', `${name} is held with ${kind}`, ready);
    return async () => {
      holder.stdin.end();
      await within(new Promise((resolve) => holder.on('exit', resolve)), 'the name holder ending');
    };
  };
  for (const [what, name, kind] of [
    ['an object of another kind holds its name', 'own:VelmoranLauncher.SingleInstance', 'event'],
    ['an object of another kind holds the session\'s shared name', 'Local\\VelmoranLauncher.SingleInstance', 'event'],
    ['the session\'s shared name is held by an object this account may not open', 'Local\\VelmoranLauncher.SingleInstance',
      'denied-mutex'],
  ]) {
    const release = await holdName(name, kind);
    const started = await openLauncher(runtime, program);
    w = await state(started);
    check(w.visible === true && w.title === kTitle, `the launcher starts with its window when ${what}`, JSON.stringify(w));
    await closeLauncher(started, `the launcher when ${what}`);
    await release();
  }
  {
    const before = logSize();
    const release = await holdName('own:VelmoranLauncher.SingleInstance', 'denied-mutex');
    const run = startLauncher(program, { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port) } });
    await closeBox(run, 'its own name held by an object this account may not open', kRefusedSentence);
    const added = addedLog(before);
    check(added.includes(`  ${kRefusedSentence}\n`), 'the refused start is in the activity log', added);
    await release();
  }
}

// The system's dialogs for the page: message boxes, questions, the folder picker and the page's
// own alert and confirm, each a native window the player answers with the keyboard.
async function dialogsGroup() {
  const runtime = new Runtime();
  await runtime.start();
  const launcher = await openLauncher(runtime, appFolder('dialogs'));
  const { connection } = launcher;
  const answerTo = (id, from) =>
    connection.note((n) => n.note === 'script' && evaluate(n.text).some((c) => c.kind === 'answer' && c.args[0] === id),
      `the answer to call ${id}`, from);
  // Posts a call whose answer comes only once the dialog it opens is answered with `key`.
  const answered = async (id, cmd, args, title, key) => {
    const from = connection.notes.length;
    await connection.request({ do: 'message', source: kOwnPage, text: JSON.stringify({ id, cmd, args }) });
    const shown = await until(() => xWindows(title).length > 0 && xWindows(title), `the dialog "${title}"`);
    check(shown.length === 1, `"${title}" shows as one window of its own`, JSON.stringify(shown));
    check(connection.scripts(from).every((n) => !evaluate(n.text).some((c) => c.args[0] === id)),
      `${cmd} is not answered while its dialog is open`);
    execFileSync('xdotool', ['key', key]);
    const note = await answerTo(id, from);
    return evaluate(note.text).find((c) => c.kind === 'answer');
  };

  const message = await answered(40, 'dialog|message', { text: 'Files were moved.', title: 'Velmoran message', kind: 'warning' },
    'Velmoran message', 'Return');
  check(message.args[1] === true && message.args[2] === null, 'a message box answers null once it is closed', JSON.stringify(message.args));
  const yes = await answered(41, 'dialog|confirm', { text: 'Delete the extra files?', title: 'Velmoran question' },
    'Velmoran question', 'Return');
  check(yes.args[2] === true, 'a question answered with OK gives true', JSON.stringify(yes.args));
  const no = await answered(42, 'dialog|confirm', { text: 'Delete the extra files?', title: 'Velmoran question' },
    'Velmoran question', 'Escape');
  check(no.args[2] === false, 'a question closed with Escape gives false', JSON.stringify(no.args));
  const picked = await answered(43, 'dialog|open', { directory: true, title: 'Velmoran folder', defaultPath: 'C:\\windows' },
    'Velmoran folder', 'Escape');
  check(picked.args[1] === true && picked.args[2] === null, 'a cancelled folder picker answers null', JSON.stringify(picked.args));

  // The page's alert and confirm: the runtime waits on a deferral until the native dialog is answered.
  for (const [what, kind, key, accepted] of [['alert', 0, 'Return', false], ['confirm', 1, 'Return', true], ['confirm', 1, 'Escape', false]]) {
    const opened = await connection.request({ do: 'script-dialog', kind, message: `A page ${what}.` });
    check(opened.handlers === 1 && opened.deferred === true, `the page's ${what} waits for the native dialog`, JSON.stringify(opened));
    const boxes = await until(() => {
      const small = xWindows().filter((w) => w.width < 1168);
      return small.length > 0 && small;
    }, `the ${what} dialog`);
    check(boxes.length === 1, `the page's ${what} shows as one native dialog titled "${kTitle}"`, JSON.stringify(boxes));
    execFileSync('xdotool', ['key', key]);
    const result = await until(async () => {
      const r = await connection.request({ do: 'script-dialog-result', dialog: opened.dialog });
      return r.completed && r;
    }, `the ${what} being answered`);
    check(result.accepted === accepted, `the page's ${what} answered with ${key} is ${accepted ? '' : 'not '}accepted`,
      JSON.stringify(result));
  }
  await closeLauncher(launcher, 'the dialogs group');
}

// The runtime missing or failing: a message box of the launcher's title, then 101 with the same
// sentence on standard error and in the activity log; no empty window stays.
async function runtimeGroup() {

  // The SDK's real loader, with no runtime on this system.
  {
    const before = logSize();
    // A loader of the same name in the working folder and on PATH is never the one loaded.
    const planted = path.join(scratch, 'planted');
    fs.mkdirSync(planted, { recursive: true });
    fs.copyFileSync(path.join(windowsBuild, 'tests', 'webview2-test-runtime', 'WebView2Loader.dll'), path.join(planted, 'WebView2Loader.dll'));
    const runtime = new Runtime();
    await runtime.start();
    let connected = false;
    runtime.connection('').then(() => (connected = true), () => {});
    const run = startLauncher(path.join(windowsBuild, 'velmoran-launcher.exe'), {
      cwd: planted,
      env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), WINEPATH: windowsPath(planted) },
    });
    await closeBox(run, 'no runtime installed', kRuntimeSentence);
    check(!connected, 'the loader in the working folder or on PATH was never loaded');
    const added = addedLog(before);
    check(added.includes(`  ${kRuntimeSentence}\n`), 'the sentence is in the activity log', added);
  }

  // A program folder without its loader: the planted ones are not taken instead.
  {
    const runtime = new Runtime();
    await runtime.start();
    let connected = false;
    runtime.connection('').then(() => (connected = true), () => {});
    const program = appFolder('no-loader', { loader: 'none' });
    const planted = path.join(scratch, 'planted');
    const run = startLauncher(program, { cwd: planted, env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), WINEPATH: windowsPath(planted) } });
    await closeBox(run, 'no loader beside the program',
      'The launcher cannot show its window because its file WebView2Loader.dll is missing or damaged. Install the launcher again.');
    check(!connected, 'without its own loader the launcher loads none from the working folder or PATH');
  }

  // The runtime fails later: its controller cannot be made, or its browser process ends.
  for (const [what, env, raise] of [
    ['the view cannot be made', { VELMORAN_TEST_RUNTIME_FAIL: 'controller' }, null],
    ['the browser process ends', {}, { do: 'process-failed', kind: 0 }],
  ]) {
    const runtime = new Runtime();
    await runtime.start();
    const run = startLauncher(appFolder('failing'), { env: { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), ...env } });
    const connection = await runtime.connection();
    if (raise) {
      await connection.note((n) => n.note === 'navigate', 'the launcher opening its page');
      connection.socket.write(`${JSON.stringify({ id: 99, ...raise })}\n`);
    }
    const failed = await until(() => /error: The launcher cannot show its window because the Microsoft Edge WebView2 Runtime failed \([^)]+\)\. Repair or reinstall it from Microsoft at https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\/ and start the launcher again\./.exec(run.stderr),
      `${what}: the failure being told`);
    await closeBox(run, what, failed[0].slice('error: '.length));
  }

  // The environment cannot be made: the box tells the cause, which is not always the runtime's,
  // and the log keeps the system's code.
  const folder = `${kDataFolder}\\WebView2`;
  const folderOnDisk = path.join(dataFolder(), 'WebView2');
  const cases = [
    { what: 'the runtime is denied its folder', fail: 'environment:0x80070005', code: /error 0x80070005\./,
      sentence: `The launcher cannot show its window because Windows denies it access to its folder ${folder}. Give your ` +
        'account full control of that folder, or delete the folder, and start the launcher again.' },
    { what: 'a file is where its folder belongs', file: true, code: /error 0x8007[0-9A-F]{4}\./,
      sentence: `The launcher cannot show its window because a file is in the way: its folder ${folder} is a file, not a ` +
        'folder. Move that file elsewhere or delete it, and start the launcher again.' },
    { what: 'the runtime fails as it starts', fail: 'environment:0x80004005', code: /error 0x80004005\./,
      sentence: 'The launcher cannot show its window because the Microsoft Edge WebView2 Runtime failed (it could not start, ' +
        'error 0x80004005). Repair or reinstall it from Microsoft at https://developer.microsoft.com/microsoft-edge/webview2/ ' +
        'and start the launcher again.' },
  ];
  for (const c of cases) {
    const runtime = new Runtime();
    await runtime.start();
    if (c.file) {
      fs.rmSync(folderOnDisk, { recursive: true, force: true });
      fs.mkdirSync(dataFolder(), { recursive: true });
      fs.writeFileSync(folderOnDisk, 'not a folder');
      // Whatever happens, the next run of the prefix finds no file there.
      cleanups.push(() => {
        if (fs.existsSync(folderOnDisk) && !fs.statSync(folderOnDisk).isDirectory()) fs.rmSync(folderOnDisk);
      });
    }
    const before = logSize();
    const env = { VELMORAN_TEST_RUNTIME_PORT: String(runtime.port), ...(c.fail ? { VELMORAN_TEST_RUNTIME_FAIL: c.fail } : {}) };
    const run = startLauncher(appFolder('environment'), { env });
    // The window may show before the environment's answer comes, and goes once it is told.
    await until(() => run.stderr.includes('error: '), `${c.what}: the failure being told`);
    await closeBox(run, c.what, c.sentence);
    const added = addedLog(before);
    check(added.includes(`  ${c.sentence}\n`), `${c.what}: the sentence is in the activity log`, added);
    check(/  The WebView2 environment could not be made: error 0x[0-9A-F]{8}\.\n/.test(added) && c.code.test(added),
      `${c.what}: the system's code is in the activity log`, added);
    if (c.file) {
      check(fs.readFileSync(folderOnDisk, 'utf8') === 'not a folder', `${c.what}: the file in the way is left as it was`);
      fs.rmSync(folderOnDisk, { force: true });
    }
  }
}

// The local service of the Linux build.
function startService(root) {
  return startLinuxService(path.join(linuxBuild, 'tools', 'velmoran-test-service'), root);
}

const groups = {
  page: pageGroup, bridge: bridgeGroup, window: windowGroup, instance: instanceGroup, dialogs: dialogsGroup, runtime: runtimeGroup,
};

async function main() {
  if (!groups[group]) throw new Error(`no group ${group}; the groups are ${Object.keys(groups).join(', ')}`);
  for (const file of ['velmoran-launcher.exe', 'WebView2Loader.dll', 'tests/webview2-test-runtime/WebView2Loader.dll']) {
    if (!fs.existsSync(path.join(windowsBuild, file))) throw new Error(`${file} is not built in ${windowsBuild}`);
  }
  await groups[group]();
}

let status = 0;
try {
  await main();
} catch (error) {
  failures.push(error.message);
  console.error(`FAILED: ${error.stack || error}`);
}
for (const child of children) child.kill('SIGKILL');
endChildren();
for (const cleanup of cleanups.reverse()) {
  try {
    cleanup();
  } catch {
    // a cleanup that cannot run leaves nothing the next run depends on
  }
}
fs.rmSync(scratch, { recursive: true, force: true });
if (failures.length > 0) status = 1;
console.log(`windows shell (${group}): ${passed} checks passed, ${failures.length} failed`);
console.log(`${failures.length === 0 ? 1 : 0} passed, ${failures.length === 0 ? 0 : 1} failed`);
process.exit(status);
