// What the wine tests share: the Linux test service, the cross-built command harness under wine,
// programs run under wine with a bound on every wait, and the paths between the two systems.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import readline from 'node:readline';

export const wine = process.env.VELMORAN_WINE || 'wine';
// Far beyond what a step takes on a busy machine; only a hang reaches it.
export const kStepLimitMs = process.env.CI && process.env.CI !== 'false' && process.env.CI !== '0' ? 540_000 : 180_000;

// The children still running, ended by endChildren.
const children = new Set();

export function wineEnv(extra = {}) {
  return { ...process.env, WINEDEBUG: '-all', ...extra };
}

export function windowsPath(unixPath, env = {}) {
  return execFileSync('winepath', ['-w', unixPath], { encoding: 'utf8', env: wineEnv(env) }).trim();
}

export function endChildren() {
  for (const child of children) child.kill('SIGKILL');
  children.clear();
}

// Starts `command` with its output collected; `exited` resolves with {code, signal, stdout,
// stderr} once it ends, or rejects when it has not ended within `limitMs` (it is killed then).
// `printed(text)` resolves once its standard output holds `text`, and rejects when it ends first.
// `input`: what goes to its standard input, which then ends; null keeps it open.
export function start(command, args, { env, input, limitMs = kStepLimitMs, what = command } = {}) {
  const child = spawn(command, args, { env: env || process.env, stdio: ['pipe', 'pipe', 'pipe'] });
  children.add(child);
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  if (input === undefined) child.stdin.end();
  else if (input !== null) child.stdin.end(input);
  const exited = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${what} did not end within ${limitMs / 1000} seconds\n${stderr}`));
    }, limitMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      children.delete(child);
      resolve({ code, signal, stdout, stderr });
    });
  });
  // The caller may only kill it and wait through `exited`; a rejection nobody awaited is no crash.
  exited.catch(() => {});
  const printed = (text) =>
    new Promise((resolve, reject) => {
      const look = () => {
        if (!stdout.includes(text)) return false;
        child.stdout.off('data', look);
        resolve();
        return true;
      };
      if (look()) return;
      child.stdout.on('data', look);
      exited.then(
        (ended) => reject(new Error(`${what} ended (${ended.code}) before it printed "${text}"\n${stderr}`)),
        reject,
      );
    });
  return { child, exited, printed };
}

// Runs `command` to its end within the bound.
export function run(command, args, options = {}) {
  return start(command, args, options).exited;
}

// Starts the Linux test service and resolves with its settings lines once it listens.
export function startService(service, root, extraArgs = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(service, ['--root', root, '--port', '0', '--lifetime', '900', ...extraArgs], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    children.add(child);
    const settings = {};
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error('the test service did not start')), kStepLimitMs);
    lines.on('line', (line) => {
      const equals = line.indexOf('=');
      if (equals > 0) settings[line.slice(0, equals)] = line.slice(equals + 1);
      if (Object.keys(settings).length >= 5) {
        clearTimeout(timer);
        resolve({ child, settings });
      }
    });
    child.on('exit', (code) => reject(new Error(`the test service ended early (${code})`)));
  });
}

export function stopService(running) {
  return new Promise((resolve) => {
    running.child.removeAllListeners('exit');
    running.child.on('exit', () => {
      children.delete(running.child);
      resolve();
    });
    running.child.kill('SIGTERM');
  });
}

// POST /_control/NAME with a JSON body to the running service; resolves with the status.
export function control(running, name, body) {
  const url = new URL(`/_control/${name}`, running.settings.VELMORAN_SERVICE_URL);
  return new Promise((resolve, reject) => {
    const request = https.request(url, {
      method: 'POST',
      ca: fs.readFileSync(running.settings.VELMORAN_CA_FILE),
      headers: { 'Content-Type': 'application/json' },
      timeout: kStepLimitMs,
    }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('timeout', () => request.destroy(new Error(`the service did not answer ${name}`)));
    request.on('error', reject);
    request.end(JSON.stringify(body));
  });
}

// The service's settings as a program under wine takes them: the CA file by its Windows path.
export function serviceEnv(running, env = {}) {
  return { ...running.settings, VELMORAN_CA_FILE: windowsPath(running.settings.VELMORAN_CA_FILE, env) };
}

// One run of the command harness under wine: the calls go in as lines, and the parsed output
// comes back. `args` go before the calls (such as --data-dir).
export async function runInvoke(invoke, calls, env, args = []) {
  const ended = await run(wine, [invoke, ...args], {
    env: wineEnv(env),
    input: calls.map((c) => JSON.stringify(c)).join('\n') + '\n',
    what: 'velmoran-invoke.exe',
  });
  const lines = ended.stdout.split(/\r?\n/).filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
  return { ...ended, lines, answer: (id) => lines.find((l) => l.id === id && !('event' in l)) };
}

// The command harness under wine taking one call at a time, as a page awaiting each answer does:
// `call` sends one and resolves with its answer line; `lines` holds every line so far; `close`
// ends its input and resolves once it has ended.
export function openInvoke(invoke, env, args = []) {
  const harness = start(wine, [invoke, ...args], { env: wineEnv(env), input: null, what: 'velmoran-invoke.exe' });
  const lines = [];
  let buffered = '';
  const waiting = new Map();
  harness.child.stdout.on('data', (data) => {
    buffered += data;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const text = buffered.slice(0, end).trim();
      buffered = buffered.slice(end + 1);
      if (text === '') continue;
      const line = JSON.parse(text);
      lines.push(line);
      if (!('event' in line) && waiting.has(line.id)) {
        waiting.get(line.id)(line);
        waiting.delete(line.id);
      }
    }
  });
  let nextId = 1;
  return {
    lines,
    call(command, callArgs = {}) {
      const id = nextId++;
      const answered = new Promise((resolve, reject) => {
        waiting.set(id, resolve);
        harness.exited.then((ended) => reject(new Error(`velmoran-invoke.exe ended (${ended.code}) before it answered ${command}\n${ended.stderr}`)), reject);
      });
      harness.child.stdin.write(`${JSON.stringify({ id, command, args: callArgs })}\n`);
      return answered;
    },
    close() {
      harness.child.stdin.end();
      return harness.exited;
    },
  };
}
