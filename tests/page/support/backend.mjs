// Test fixture: opens the page in front of the real back end. Every page call is relayed as a
// JSON line to velmoran-invoke (the command harness) and its answers and events go back into the
// page through window.__velmoran, as the window shell would deliver them. The shell's own
// operations (window, dialogs, opener) are answered here, from what the test chose.
//
// Each test gets its own scratch folder: the data folder the harness uses, a game folder to build
// client fixtures in, and HOME and the XDG folders, so nothing of the real user is read or written.
import { test as base, expect } from '@playwright/test';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { blockOutsideRequests, pageSetUp, serverFixture } from './server.mjs';
import { STEP_BOUND_MS, underCI } from './bounds.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const buildDir = process.env.VELMORAN_BUILD_DIR || path.join(repoRoot, 'build');

// CMake puts the tools in their own folder of the build tree; a flat layout is accepted too.
function findHarness() {
  const candidates = [path.join(buildDir, 'tools', 'velmoran-invoke'), path.join(buildDir, 'velmoran-invoke')];
  return candidates.find((candidate) => fs.existsSync(candidate)) ?? null;
}

export const harnessPath = findHarness();
const OWN_PROCESSES = path.join(repoRoot, 'scripts', 'with-own-processes');
export const harnessMissing = harnessPath
  ? null
  : `velmoran-invoke was not found in ${buildDir} (tools/ or top level): build it with ` +
    `"cmake --build <build dir> --target velmoran-invoke" and point VELMORAN_BUILD_DIR at that build dir`;

// Called at the top of a spec file that needs the harness. A developer's run without it skips the
// file; under CI every test of the file fails, so a wrong build folder cannot pass the run.
export function requireHarness() {
  if (!harnessMissing) return;
  if (underCI) {
    test.beforeEach(() => {
      throw new Error(harnessMissing);
    });
  } else {
    test.skip(true, harnessMissing);
  }
}

export const SETTINGS_FILE = 'launcher-settings.json';

// The launcher version is written once, as the CMake project's version; the build's cache holds it.
export function launcherVersion() {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const found = /^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m.exec(cache);
  if (!found) throw new Error(`CMAKE_PROJECT_VERSION is missing from ${buildDir}/CMakeCache.txt`);
  return found[1].trim();
}

// Answered by the window shell itself, never by the back end.
const SHELL_OPERATIONS = new Set([
  'window|center',
  'window|minimize',
  'window|close',
  'window|start_dragging',
  'window|toggle_maximize',
  'dialog|open',
  'dialog|confirm',
  'dialog|message',
  'opener|open_url',
  'opener|reveal_item',
]);

// Nothing the harness can reach: commands that talk to the service fail at once on this address.
const UNREACHABLE_SERVICE = 'https://127.0.0.1:9';

// Runs inside the page before any of its scripts: the shell's message handler, posting every
// call to the test through the exposed binding, and a record of what went wrong in the page.
function installRelay() {
  const faults = { violations: [], errors: [] };
  window.__relayFaults = faults;
  window.webkit = {
    messageHandlers: {
      velmoran: {
        postMessage(text) {
          window.__velmoranRelay(String(text));
        },
      },
    },
  };
  document.addEventListener('securitypolicyviolation', (event) => faults.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  window.addEventListener('error', (event) => faults.errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => faults.errors.push(`unhandled rejection: ${event.reason}`));
}

function writeFile(file, content = 'x') {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
}

// A stand-in 5.4.8 client of one locale: tiny files named as the client's files. "enUS" makes a
// complete client the back end calls ready.
export function buildClient(folder, locale = 'enUS') {
  writeFile(path.join(folder, 'Velmoran.exe'));
  writeFile(path.join(folder, 'Data', 'expansion4.MPQ'));
  writeFile(path.join(folder, 'Data', 'wow-update-base-18273.MPQ'));
  writeFile(path.join(folder, 'Data', locale, `locale-${locale}.MPQ`));
  writeFile(path.join(folder, 'WTF', 'Config.wtf'), `SET locale "${locale}"\r\n`);
  return folder;
}

export class Backend {
  constructor(page, server) {
    this.page = page;
    this.server = server;
    this.scratch = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'velmoran-flows-')));
    this.dataDir = fs.mkdtempSync(path.join(this.scratch, 'data-'));
    this.gameDir = fs.mkdtempSync(path.join(this.scratch, 'game-'));
    this.home = fs.mkdtempSync(path.join(this.scratch, 'home-'));
    // Every page call in order: {id, cmd, args, answer: {ok} | {error} | undefined, delivered}.
    this.calls = [];
    this.byId = new Map();
    this.events = [];
    this.opened = [];
    this.openedUrls = [];
    this.confirmations = [];
    this.folderDialogs = [];
    this.faults = [];
    // What the shell's dialogs answer; a test sets them before the page asks.
    this.folderChoice = null;
    this.confirmAnswer = true;
    this.delivery = Promise.resolve();
    this.child = null;
    this.stderr = '';
    this.closing = false;
    // Settings for the harness beyond the scratch folders (a local service's VELMORAN_... lines).
    this.extraEnv = {};
    // A command the harness runs inside (for example scripts/with-keyring), as an argument list.
    this.wrapper = [];
  }

  get settingsFile() {
    return path.join(this.dataDir, SETTINGS_FILE);
  }

  writeSettings(text) {
    fs.writeFileSync(this.settingsFile, text);
  }

  readSettings() {
    return fs.readFileSync(this.settingsFile, 'utf8');
  }

  // Stores the game folder as a saved settings file would hold it.
  storeGameDirectory(folder) {
    this.writeSettings(JSON.stringify({ gameDirectory: folder, clearCacheOnLaunch: false, downloadSpeedLimitMbps: 0 }, null, 2));
  }

  dataDirEntries() {
    return fs.readdirSync(this.dataDir).sort();
  }

  harnessEnvironment() {
    const env = {};
    for (const [key, value] of Object.entries(process.env)) {
      if (key.startsWith('VELMORAN_') || key.startsWith('XDG_') || key === 'HOME') continue;
      env[key] = value;
    }
    const xdg = (name) => {
      const folder = path.join(this.home, name);
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
      return folder;
    };
    return {
      ...env,
      HOME: this.home,
      XDG_DATA_HOME: xdg('.local/share'),
      XDG_CONFIG_HOME: xdg('.config'),
      XDG_CACHE_HOME: xdg('.cache'),
      XDG_STATE_HOME: xdg('.local/state'),
      XDG_RUNTIME_DIR: xdg('runtime'),
      VELMORAN_SERVICE_URL: UNREACHABLE_SERVICE,
      // No session bus of the user's: the credential store stays out of reach unless a test
      // brings a keyring of its own (this.wrapper).
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(this.home, 'no-session-bus')}`,
      ...this.extraEnv,
    };
  }

  startHarness() {
    // The harness sees only its own processes, so that a program named like the game elsewhere
    // on the machine never counts as a game that runs. A healthy credential store call takes as
    // long as it takes on a busy machine: only the step bound ends a wait for it.
    const [program, ...args] = [
      OWN_PROCESSES,
      ...this.wrapper,
      harnessPath,
      '--data-dir',
      this.dataDir,
      '--credential-store-limit',
      String(STEP_BOUND_MS),
    ];
    this.child = spawn(program, args, {
      env: this.harnessEnvironment(),
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    this.child.on('error', (error) => this.faults.push(`harness did not start: ${error.message}`));
    this.child.stdin.on('error', (error) => {
      if (!this.closing) this.faults.push(`harness input failed: ${error.message}`);
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      this.stderr += text;
    });
    createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => this.fromHarness(line));
  }

  // Runs `script` in the page after everything delivered before it, so answers and events reach
  // the page in the order the harness printed them.
  deliver(script, argument) {
    const step = () => this.page.evaluate(script, argument);
    this.delivery = this.delivery.then(step).catch((error) => {
      if (!this.closing) this.faults.push(`could not deliver to the page: ${error.message}`);
    });
    return this.delivery;
  }

  answerPage(call, ok, value, kind = null) {
    call.answer = ok ? { ok: value } : kind ? { error: value, kind } : { error: value };
    this.deliver(([id, success, result, failureKind]) => window.__velmoran.answer(id, success, result, failureKind), [call.id, ok, value, kind]).then(() => {
      call.delivered = true;
    });
  }

  fromPage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      this.faults.push(`the page posted a message that is not JSON: ${text}`);
      return;
    }
    const call = { id: message.id, cmd: message.cmd, args: message.args ?? {}, answer: undefined, delivered: false };
    this.calls.push(call);
    this.byId.set(JSON.stringify(call.id), call);
    if (SHELL_OPERATIONS.has(call.cmd)) {
      this.answerPage(call, true, this.shellOperation(call));
      return;
    }
    this.child.stdin.write(`${JSON.stringify({ id: call.id, command: call.cmd, args: call.args })}\n`);
  }

  shellOperation(call) {
    switch (call.cmd) {
      case 'dialog|open':
        this.folderDialogs.push(call.args);
        return this.folderChoice;
      case 'dialog|confirm':
        this.confirmations.push(call.args);
        return this.confirmAnswer;
      case 'opener|open_url':
        this.openedUrls.push(call.args.url);
        return null;
      default:
        return null;
    }
  }

  fromHarness(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      this.faults.push(`the harness printed a line that is not JSON: ${line}`);
      return;
    }
    if (message && Object.hasOwn(message, 'event')) {
      this.events.push(message);
      this.deliver(([name, payload]) => window.__velmoran.event(name, payload), [message.event, message.payload]);
    } else if (message && Object.hasOwn(message, 'open')) {
      this.opened.push(message.open);
    } else if (message && Object.hasOwn(message, 'id')) {
      const call = this.byId.get(JSON.stringify(message.id));
      if (!call || call.answer) {
        this.faults.push(`the harness answered a call the page did not make or answered it twice: ${line}`);
      } else if (Object.hasOwn(message, 'ok')) {
        this.answerPage(call, true, message.ok);
      } else if (typeof message.error === 'string') {
        this.answerPage(call, false, message.error, message.kind ?? null);
      } else {
        this.faults.push(`the harness printed an answer without ok or error: ${line}`);
      }
    } else {
      this.faults.push(`the harness printed an unknown line: ${line}`);
    }
  }

  // Starts the harness and opens the page; resolves once the page has set itself up.
  async open() {
    this.startHarness();
    await this.page.exposeBinding('__velmoranRelay', (_source, text) => {
      this.fromPage(text);
    });
    await this.page.addInitScript(installRelay);
    await this.page.goto(`${this.server.url}/index.html`);
    await pageSetUp(this.page);
  }

  callsOf(command) {
    return this.calls.filter((call) => call.cmd === command);
  }

  // Waits until the page has its answer to every call it made and runs no action.
  async settled() {
    await expect
      .poll(
        async () => {
          if (!this.calls.every((call) => call.delivered)) return false;
          const busy = await this.page.evaluate(async () => {
            const { page } = await import('/js/state.js');
            return Boolean(page.currentAction) || page.launcherUpdateState === 'checking';
          });
          return !busy && this.calls.every((call) => call.delivered);
        },
        { message: 'every page call answered and no action running' },
      )
      .toBe(true);
  }

  // Ends the harness the way the shell does at exit: no more input, every call answered.
  async close() {
    this.closing = true;
    if (!this.child) return null;
    this.child.stdin.end();
    let timer;
    const timeout = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), STEP_BOUND_MS);
    });
    const result = await Promise.race([this.exited, timeout]);
    clearTimeout(timer);
    if (!result) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    return result;
  }
}

export const test = base.extend({
  server: serverFixture,
  backend: async ({ page, server }, use, testInfo) => {
    const outside = await blockOutsideRequests(page, server);
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    const backend = new Backend(page, server);
    try {
      await use(backend);
      const faults = await page.evaluate(() => window.__relayFaults ?? null).catch(() => null);
      const exit = await backend.close();
      // Every test also proves that the page and the harness spoke the protocol cleanly, that
      // the harness ended on its own, and that the page stayed within its rules.
      expect(backend.faults, 'relay faults').toEqual([]);
      expect(exit, 'harness exit after its input closed').toEqual({ code: 0, signal: null });
      expect(backend.stderr, 'harness error output').toBe('');
      expect(outside, 'requests outside the program').toEqual([]);
      expect(pageErrors, 'uncaught page errors').toEqual([]);
      if (faults) {
        expect(faults.violations, 'content-policy violations').toEqual([]);
        expect(faults.errors, 'script errors').toEqual([]);
      }
    } finally {
      await backend.close();
      // A failed test keeps its scratch folder (data folder, game folder) for a look afterwards.
      if (testInfo.status === testInfo.expectedStatus) fs.rmSync(backend.scratch, { recursive: true, force: true });
      else testInfo.annotations.push({ type: 'scratch', description: backend.scratch });
    }
  },
});

export { expect };
