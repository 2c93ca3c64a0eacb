// The tests' WebView2 runtime (webview2_runtime/runtime.cpp) seen from a test: it listens on a
// loopback port (VELMORAN_TEST_RUNTIME_PORT of the launcher), and each launcher that loads the
// runtime connects; over that connection the test plays the page's side and reads what the shell
// did. Every wait has the bound the test gives.
import net from 'node:net';
import readline from 'node:readline';
import vm from 'node:vm';

export const kOwnPage = 'velmoran://app/index.html';

// `promise`, or a failure naming `what` once `boundMs` have passed.
export function within(promise, what, boundMs) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} did not happen within ${boundMs / 1000} s`)), boundMs);
    }),
  ]).finally(() => clearTimeout(timer));
}

// What a script the shell ran in the page does there: the calls it makes of the page's bridge.
export function evaluate(script) {
  const calls = [];
  const window = {
    __velmoran: {
      answer: (...args) => calls.push({ kind: 'answer', args }),
      event: (...args) => calls.push({ kind: 'event', args }),
    },
  };
  vm.runInNewContext(script, { window, JSON });
  return calls;
}

export class Connection {
  constructor(socket, boundMs) {
    this.socket = socket;
    this.boundMs = boundMs;
    this.notes = [];
    this.pending = new Map();
    this.watchers = [];
    this.nextId = 1;
    this.closed = new Promise((resolve) => socket.on('close', resolve));
    const lines = readline.createInterface({ input: socket });
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if ('note' in message) {
        this.notes.push(message);
        for (const watch of [...this.watchers]) watch();
      } else if (this.pending.has(message.id)) {
        this.pending.get(message.id)(message);
        this.pending.delete(message.id);
      }
    });
  }

  request(fields) {
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.pending.set(id, resolve));
    this.socket.write(`${JSON.stringify({ id, ...fields })}\n`);
    return within(reply, `the runtime's answer to ${fields.do}`, this.boundMs);
  }

  // The first note from `from` on that satisfies `test`.
  note(test, what, from = 0) {
    const find = () => this.notes.slice(from).find(test);
    const found = find();
    if (found) return Promise.resolve(found);
    return within(
      new Promise((resolve) => {
        const watch = () => {
          const hit = find();
          if (hit) {
            this.watchers.splice(this.watchers.indexOf(watch), 1);
            resolve(hit);
          }
        };
        this.watchers.push(watch);
      }),
      what,
      this.boundMs,
    );
  }

  scripts(from = 0) {
    return this.notes.slice(from).filter((n) => n.note === 'script');
  }

  // Posts one call as the page's bridge does, and waits for the script that answers it.
  async call(id, cmd, args = {}) {
    const from = this.notes.length;
    await this.request({ do: 'message', source: kOwnPage, text: JSON.stringify({ id, cmd, args }) });
    const answered = await this.note(
      (n) => n.note === 'script' && evaluate(n.text).some((c) => c.kind === 'answer' && c.args[0] === id),
      `the answer to ${cmd}`,
      from,
    );
    return { script: answered.text, call: evaluate(answered.text).find((c) => c.kind === 'answer') };
  }
}

export class Runtime {
  constructor(boundMs) {
    this.boundMs = boundMs;
  }

  async start() {
    this.waiting = [];
    this.arrived = [];
    this.server = net.createServer((socket) => {
      const connection = new Connection(socket, this.boundMs);
      const next = this.waiting.shift();
      if (next) next(connection);
      else this.arrived.push(connection);
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
  }

  close() {
    this.server.close();
  }

  connection(what = 'the launcher loading the runtime') {
    if (this.arrived.length > 0) return Promise.resolve(this.arrived.shift());
    return within(new Promise((resolve) => this.waiting.push(resolve)), what, this.boundMs);
  }
}
