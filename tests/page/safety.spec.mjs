// Page-wide rules: the content policy, text from outside shown as text, swallowed keys, the drag
// region, the bridge's transport and the vendored libraries.
import { test, expect, records } from './support/launcher.mjs';
import { staleVendorFiles } from './sync-vendor.mjs';

test('the page carries a strict content policy and loads only its own files', async ({ launcher, page }) => {
  const requested = [];
  page.on('request', (request) => requested.push(new URL(request.url()).origin));
  await launcher.open();
  await launcher.idle();
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  const directives = Object.fromEntries(policy.split(';').map((part) => part.trim().split(/\s+/)).map(([name, ...values]) => [name, values]));
  expect(directives['default-src']).toEqual(["'self'"]);
  expect(directives['script-src']).toEqual(["'self'"]);
  expect(directives['style-src']).toEqual(["'self'"]);
  expect(directives['object-src']).toEqual(["'none'"]);
  expect(policy).not.toMatch(/unsafe-eval|unsafe-inline|https?:/);
  expect(new Set(requested)).toEqual(new Set([launcher.server.url]));
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].filter((font) => font.status === 'loaded').map((font) => `${font.family} ${font.weight}`);
  });
  expect(fonts).toContain('Inter 400');
});

test('messages and paths from the back end are text in dialogs, status lines and tooltips', async ({ launcher, page }) => {
  const markup = '<img src="x" onerror="window.__injected = true"><b>bold</b>';
  await launcher.open({
    responses: {
      get_game_directory_status: { value: records.gameStatus({ exists: false, hasClientStructure: false, path: `C:\\${markup}`, message: markup }) },
      fetch_realm_status: { value: records.realm({ onlinePlayers: markup }) },
    },
  });
  await launcher.idle();
  await expect(page.locator('#btn-check-updates')).toBeDisabled();
  await page.locator('#btn-check-updates').hover({ force: true });
  await launcher.runFor(500);
  await expect(page.locator('.tippy-box .tippy-content')).toHaveText(markup);
  await launcher.call('dialogs', 'showErrorDialog', markup, markup);
  await expect(page.locator('#error-modal-message')).toHaveText(markup);
  await expect(page.locator('#error-modal-title')).toHaveText(markup);
  await expect(page.locator('#setting-game-directory-status')).toHaveText(markup);
  await expect(page.locator('#realm-online-players')).toHaveText('—');
  expect(await page.locator('img[src="x"], b').count()).toBe(0);
  expect(await page.evaluate(() => window.__injected)).toBeUndefined();
});

const KEYS = [
  { key: 'F12', swallowed: true },
  { key: 'r', ctrlKey: true, swallowed: true },
  { key: 'R', ctrlKey: true, swallowed: true },
  { key: 'R', ctrlKey: true, shiftKey: true, swallowed: true },
  { key: 'r', metaKey: true, swallowed: true },
  { key: 'u', ctrlKey: true, swallowed: true },
  { key: 'U', ctrlKey: true, swallowed: true },
  { key: 'I', ctrlKey: true, shiftKey: true, swallowed: true },
  { key: 'i', ctrlKey: true, shiftKey: true, swallowed: true },
  { key: 'j', metaKey: true, shiftKey: true, swallowed: true },
  { key: 'C', ctrlKey: true, shiftKey: true, swallowed: true },
  { key: 'c', ctrlKey: true, swallowed: false },
  { key: 'i', ctrlKey: true, swallowed: false },
  { key: 'r', swallowed: false },
  { key: 'F5', swallowed: false },
];

test('developer and reload keys are swallowed whatever the letter case; others pass', async ({ launcher, page }) => {
  await launcher.open();
  const results = await page.evaluate((keys) => {
    return keys.map(({ swallowed, ...init }) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    });
  }, KEYS);
  expect(results).toEqual(KEYS.map((key) => key.swallowed));
  const menu = await page.evaluate(() => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.hero').dispatchEvent(event);
    return event.defaultPrevented;
  });
  expect(menu).toBe(true);
});

test('the title bar drags the window and a double press asks to toggle maximisation', async ({ launcher, page }) => {
  await launcher.open();
  await launcher.idle();
  await page.locator('.title-bar-title').click();
  await launcher.waitForCalls('window|start_dragging');
  await page.locator('.title-bar-spacer').dblclick();
  await launcher.waitForCalls('window|toggle_maximize');
  const before = (await launcher.calls()).length;
  await page.locator('#btn-minimize').click();
  await launcher.waitForCalls('window|minimize');
  const after = (await launcher.calls()).slice(before).map((call) => call.cmd);
  expect(after).toEqual(['window|minimize']);
  await page.locator('.nav-tab[data-tab="vote"]').click();
  const [open] = await launcher.waitForCalls('opener|open_url');
  expect(open.args).toEqual({ url: 'https://www.worldofvelmoran.com/dashboard/vote' });
});

test('a link the opener refuses is reported', async ({ launcher, page }) => {
  await launcher.open({ responses: { 'opener|open_url': { error: 'Command opener|open_url not allowed by ACL' } } });
  await launcher.idle();
  await page.locator('#btn-discord-panel').click();
  await expect(page.locator('#error-modal-title')).toHaveText('Could not open link');
  await expect(page.locator('#error-modal-message')).toHaveText('Could not open Discord: Command opener|open_url not allowed by ACL');
});

test('the bridge numbers its calls, routes each answer to its call and delivers events', async ({ launcher, page }) => {
  await launcher.open();
  const outcome = await page.evaluate(async () => {
    const bridge = await import('/js/bridge.js');
    const sent = [];
    const handler = window.webkit.messageHandlers.velmoran;
    const original = handler.postMessage;
    handler.postMessage = (text) => sent.push(JSON.parse(text));
    const first = bridge.invoke('first_command', { a: 1 });
    const second = bridge.invoke('second_command');
    const third = bridge.invoke('third_command');
    const fourth = bridge.invoke('fourth_command');
    // Settled from the start: a rejection with nobody waiting would count as a script error.
    const settled = Promise.allSettled([first, second, third, fourth]);
    handler.postMessage = original;
    window.__velmoran.answer(sent[1].id, false, 'Command second_command not allowed by ACL');
    window.__velmoran.answer(sent[0].id, true, { ok: 1 });
    window.__velmoran.answer(sent[0].id, true, 'a second answer is ignored');
    // Stopped work is told by its kind, never by words in the sentence.
    window.__velmoran.answer(sent[2].id, false, 'Operation cancelled', 'cancelled');
    window.__velmoran.answer(sent[3].id, false, 'Sign-in was cancelled because the account session changed.');
    const { isCancellation } = await import('/js/text.js');
    const results = (await settled).map((result) =>
      result.status === 'fulfilled'
        ? result
        : { status: result.status, message: result.reason.message, kind: result.reason.kind, cancellation: isCancellation(result.reason) },
    );
    const events = [];
    const stop = bridge.listen('operation-progress', (payload) => events.push(payload));
    window.__velmoran.event('operation-progress', { n: 1 });
    window.__velmoran.event('download-progress', { n: 2 });
    stop();
    window.__velmoran.event('operation-progress', { n: 3 });
    return { sent, results, events };
  });
  expect(outcome.sent.map((message) => message.cmd)).toEqual(['first_command', 'second_command', 'third_command', 'fourth_command']);
  expect(outcome.sent[0].args).toEqual({ a: 1 });
  expect(outcome.sent[1].args).toEqual({});
  expect(outcome.sent[1].id).toBeGreaterThan(outcome.sent[0].id);
  expect(outcome.sent[0].id).toBeGreaterThan(0);
  expect(outcome.results).toEqual([
    { status: 'fulfilled', value: { ok: 1 } },
    { status: 'rejected', message: 'Command second_command not allowed by ACL', kind: null, cancellation: false },
    { status: 'rejected', message: 'Operation cancelled', kind: 'cancelled', cancellation: true },
    { status: 'rejected', message: 'Sign-in was cancelled because the account session changed.', kind: null, cancellation: false },
  ]);
  expect(outcome.events).toEqual([{ n: 1 }]);
});

test('every command a page action sends carries a fresh operation id', async ({ launcher, page }) => {
  await launcher.open({
    responses: { repair_check: [{ value: records.updateResult({ filesToDownload: [records.file('Velmoran.exe')] }) }, { value: records.updateResult() }], download_updates: { value: { savedFilesLocation: null } } },
  });
  await launcher.idle();
  await launcher.call('settings', 'runRepair', 'quick');
  await expect(page.locator('#update-status-label')).toHaveText('Quick Repair complete.');
  const ids = (await launcher.calls()).filter((call) => ['check_for_updates', 'repair_check', 'download_updates'].includes(call.cmd)).map((call) => call.args.operationId);
  expect(ids).toHaveLength(4);
  expect(new Set(ids).size).toBe(4);
  const plain = (await launcher.calls()).filter((call) => ['load_launcher_settings', 'get_game_directory_status', 'check_launcher_update', 'fetch_realm_status'].includes(call.cmd));
  for (const call of plain) expect(call.args).toEqual({});
});

test('the vendored libraries are the ones the lock file installs', () => {
  expect(staleVendorFiles()).toEqual([]);
});
