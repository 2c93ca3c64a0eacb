// Test fixture: serves web/ from the loopback server and opens the page behind a fake shell
// transport that answers commands from a script and lets a test hold, answer and push events.
import { test as base, expect } from '@playwright/test';
import { blockOutsideRequests, pageSetUp, serverFixture } from './server.mjs';
import * as records from './records.mjs';
import { STEP_BOUND_MS } from './bounds.mjs';

// Runs inside the page before any of its scripts.
function installFakeShell({ responses, defaults }) {
  const queues = {};
  for (const [command, response] of Object.entries(responses)) {
    queues[command] = Array.isArray(response) ? { list: [...response] } : { sticky: response };
  }
  const fake = { calls: [], held: [], violations: [], errors: [] };
  window.__fake = fake;

  const settle = (call, response) => {
    Promise.resolve().then(() => {
      if (Object.hasOwn(response, 'error')) window.__velmoran.answer(call.id, false, response.error, response.kind ?? null);
      else window.__velmoran.answer(call.id, true, response.value === undefined ? null : response.value);
    });
  };
  const pick = (command) => {
    const queue = queues[command];
    if (queue?.list?.length) return queue.list.shift();
    if (queue?.sticky) return queue.sticky;
    if (Object.hasOwn(defaults, command)) return defaults[command];
    return { error: `No fake answer for ${command}` };
  };

  fake.set = (command, response) => {
    queues[command] = { sticky: response };
  };
  fake.queue = (command, list) => {
    queues[command] = { list: [...(queues[command]?.list ?? []), ...list], sticky: queues[command]?.sticky };
  };
  fake.answer = (command, response) => {
    const index = fake.held.findIndex((call) => call.cmd === command);
    if (index < 0) throw new Error(`No held call of ${command}`);
    const [call] = fake.held.splice(index, 1);
    settle(call, response);
    return call.args;
  };
  fake.emit = (name, payload) => window.__velmoran.event(name, payload);

  window.webkit = {
    messageHandlers: {
      velmoran: {
        postMessage(text) {
          const message = JSON.parse(text);
          const call = { id: message.id, cmd: message.cmd, args: message.args };
          fake.calls.push(call);
          const response = pick(message.cmd);
          if (response.hold) fake.held.push(call);
          else settle(call, response);
        },
      },
    },
  };
  document.addEventListener('securitypolicyviolation', (event) => fake.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  window.addEventListener('error', (event) => fake.errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => fake.errors.push(`unhandled rejection: ${event.reason}`));
}

const START_TIME = Date.parse('2024-05-01T12:00:00Z');

export class Launcher {
  constructor(page, server) {
    this.page = page;
    this.server = server;
  }

  // Opens the page. `responses` maps a command to one answer ({value}, {error} or {hold: true}),
  // used for every call, or to a list of answers used one call each before the default answers.
  // The page's clock stands still from the start: only runFor moves its timers.
  async open({ responses = {}, clock = true } = {}) {
    await this.page.addInitScript(installFakeShell, { responses, defaults: records.defaultResponses() });
    if (clock) {
      // The installed clock runs until it is paused, so the pause must lie ahead of however long
      // the machine takes between the two calls; nothing runs on the clock before the page loads.
      await this.page.clock.install({ time: START_TIME });
      await this.page.clock.pauseAt(START_TIME + STEP_BOUND_MS);
    }
    await this.page.goto(`${this.server.url}/index.html`);
    await pageSetUp(this.page);
  }

  async runFor(ms) {
    await this.page.clock.runFor(ms);
  }

  async calls(command = null) {
    const calls = await this.page.evaluate(() => window.__fake.calls.map(({ cmd, args }) => ({ cmd, args })));
    return command ? calls.filter((call) => call.cmd === command) : calls;
  }

  async commands() {
    return (await this.calls()).map((call) => call.cmd);
  }

  async waitForCalls(command, count = 1) {
    await expect.poll(async () => (await this.calls(command)).length, { message: `${count} call(s) of ${command}` }).toBeGreaterThanOrEqual(count);
    return this.calls(command);
  }

  // Waits for a held call of `command` and returns its arguments without answering it.
  async held(command) {
    await expect
      .poll(() => this.page.evaluate((name) => window.__fake.held.some((call) => call.cmd === name), command), {
        message: `a held call of ${command}`,
      })
      .toBe(true);
    return this.page.evaluate((name) => window.__fake.held.find((call) => call.cmd === name).args, command);
  }

  async answer(command, response) {
    await this.held(command);
    return this.page.evaluate(([name, reply]) => window.__fake.answer(name, reply), [command, response]);
  }

  async set(command, response) {
    await this.page.evaluate(([name, reply]) => window.__fake.set(name, reply), [command, response]);
  }

  async queue(command, list) {
    await this.page.evaluate(([name, replies]) => window.__fake.queue(name, replies), [command, list]);
  }

  async emit(name, payload) {
    await this.page.evaluate(([event, data]) => window.__fake.emit(event, data), [name, payload]);
  }

  // The operation id of the held command, for events that belong to it.
  async operationId(command) {
    return (await this.held(command)).operationId;
  }

  // Waits until the page's start-up has loaded the folder status and no action runs.
  async idle() {
    await expect
      .poll(
        () =>
          this.page.evaluate(async () => {
            const { page } = await import('/js/state.js');
            const asked = window.__fake.calls.some((call) => call.cmd === 'get_game_directory_status');
            return asked && !page.currentAction && page.launcherUpdateState !== 'checking';
          }),
        { message: 'the page to be idle' },
      )
      .toBe(true);
    await this.settle();
  }

  // Lets the page finish what its answered calls started (a message-channel turn is not a timer,
  // so it passes also while the page's clock stands still).
  async settle() {
    await this.page.evaluate(async () => {
      for (let turn = 0; turn < 3; turn += 1) {
        await new Promise((done) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => done();
          channel.port2.postMessage(null);
        });
      }
    });
  }

  async tip(selector) {
    return this.page.locator(selector).evaluate((element) => element._tippy?.props.content ?? element.title);
  }

  // Imports one of the page's own modules inside the page and calls an exported function.
  async call(module, name, ...args) {
    return this.page.evaluate(
      async ([path, exported, values]) => (await import(path))[exported](...values),
      [`/js/${module}.js`, name, args],
    );
  }
}

export const test = base.extend({
  server: serverFixture,
  launcher: async ({ page, server }, use) => {
    const outside = await blockOutsideRequests(page, server);
    const launcher = new Launcher(page, server);
    await use(launcher);
    // Every test also proves that the page reached nothing outside the program and broke no rule
    // of its content policy.
    expect(outside, 'requests outside the program').toEqual([]);
    const fake = await page.evaluate(() => window.__fake && { violations: window.__fake.violations, errors: window.__fake.errors }).catch(() => null);
    if (fake) {
      expect(fake.violations, 'content-policy violations').toEqual([]);
      expect(fake.errors, 'script errors').toEqual([]);
    }
  },
});

export { expect, records };
