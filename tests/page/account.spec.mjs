// The website account dialog: restore, sign-in, refresh, sign-out, the reply generation rule and
// the game account that PLAY sends.
import { test, expect, records } from './support/launcher.mjs';

const { account } = records;

async function openDialog(page) {
  await page.locator('#btn-account').click();
  await expect(page.locator('#account-modal')).toBeVisible();
}

test('a restored sign-in fills the dashboard and selects the first usable game account', async ({ launcher, page }) => {
  await launcher.open({ responses: { restore_website_session: { value: account() } } });
  await expect(page.locator('#account-nav-label')).toHaveText('Jade Wanderer');
  await expect(page.locator('#btn-account')).toHaveAttribute('data-authenticated', 'true');
  await expect(page.locator('#btn-account')).toBeEnabled();
  await openDialog(page);
  await expect(page.locator('#account-login-view')).toBeHidden();
  await expect(page.locator('#account-silver')).toHaveText('1,250');
  await expect(page.locator('#account-gold')).toHaveText('42');
  await expect(page.locator('#account-game-count')).toHaveText('2');
  await expect(page.locator('#account-dashboard-message')).toHaveText('Saved website sign-in restored.');
  await expect(page.locator('#account-dashboard-message')).toHaveClass(/account-message-success/);
  const first = page.locator('.account-game-card').first();
  await expect(first).toHaveAttribute('data-selected', 'true');
  await expect(first.locator('.account-game-select')).toHaveText('Selected');
  await expect(first.locator('.account-game-password')).toHaveValue('saved-secret');
  await expect(first.locator('.account-game-status')).toHaveAttribute('data-online', 'true');
});

test('the account button is disabled while the restore runs and a failed restore is reported', async ({ launcher, page }) => {
  await launcher.open({ responses: { restore_website_session: { hold: true } } });
  await launcher.held('restore_website_session');
  await expect(page.locator('#btn-account')).toBeDisabled();
  await expect(page.locator('#account-nav-label')).toHaveText('Signing in…');
  await launcher.answer('restore_website_session', { error: 'The saved website session was invalid and has been removed. Sign in again.' });
  await expect(page.locator('#btn-account')).toBeEnabled();
  await expect(page.locator('#account-nav-label')).toHaveText('Login');
  await openDialog(page);
  await expect(page.locator('#account-login-message')).toHaveText(
    'Could not restore the saved website sign-in: The saved website session was invalid and has been removed. Sign in again.',
  );
});

for (const [name, label] of [
  ['A'.repeat(24), 'A'.repeat(24)],
  ['B'.repeat(25), 'Account'],
  ['', 'Login'],
]) {
  test(`a display name of ${name.length} characters reads "${label}" on the account button`, async ({ launcher, page }) => {
    await launcher.open({ responses: { restore_website_session: { value: account({ displayName: name }) } } });
    await expect(page.locator('#account-nav-label')).toHaveText(label);
    expect(await launcher.tip('#btn-account')).toBe(name || 'Login');
    await expect(page.locator('#btn-account')).not.toHaveAttribute('title');
  });
}

// The account button's tip is the page's own, so opening the dialog closes it; a title's tip would
// stay wherever the web view drew it, over the dialog. A press of the mouse, or Enter on the focused
// button under a resting pointer.
for (const press of ['click', 'Enter']) {
  test(`the account button's tip closes when its dialog opens: ${press}`, async ({ launcher, page }) => {
    await launcher.open({ responses: { restore_website_session: { value: account() } } });
    const button = page.locator('#btn-account');
    await expect(button).toBeEnabled();
    const tip = page.locator('[data-tippy-root]');
    if (press === 'Enter') await button.focus();
    await button.hover();
    await launcher.runFor(400);
    await expect(tip).toHaveText('Jade Wanderer');
    await expect(tip).toBeVisible();

    if (press === 'click') await button.click();
    else await page.keyboard.press('Enter');
    await expect(page.locator('#account-modal')).toBeVisible();
    await launcher.settle();
    await launcher.runFor(400);
    await expect(page.locator('[data-tippy-root]:visible')).toHaveCount(0);
    const titled = await page.locator('.nav-row').evaluate((row) => [...row.querySelectorAll('[title]')].map((element) => element.id || element.tagName));
    expect(titled, 'native titles in the navigation row').toEqual([]);
  });
}

test('sign-in sends the trimmed e-mail and shows warnings in the plain look', async ({ launcher, page }) => {
  await launcher.open({
    responses: { website_login: { value: account({ warnings: ['The sign-in could not be saved: the keyring is locked.'] }) } },
  });
  await openDialog(page);
  await page.locator('#account-email').fill('  player@example.com ');
  await page.locator('#account-password').fill(' secret ');
  await page.locator('#account-remember').uncheck();
  await page.locator('#account-login-submit').click();
  await expect(page.locator('#account-dashboard-view')).toBeVisible();
  expect((await launcher.calls('website_login'))[0].args).toEqual({ email: 'player@example.com', password: ' secret ', remember: false });
  const message = page.locator('#account-dashboard-message');
  await expect(message).toHaveText('Website account connected.\nThe sign-in could not be saved: the keyring is locked.');
  await expect(message).not.toHaveClass(/account-message-success/);
  await expect(page.locator('#account-password')).toHaveValue('');
});

test('the form refuses an address that is not an e-mail before anything is sent', async ({ launcher, page }) => {
  await launcher.open();
  await openDialog(page);
  await page.locator('#account-email').fill('not-an-address');
  await page.locator('#account-password').fill('secret');
  await page.locator('#account-login-submit').click();
  await launcher.settle();
  expect(await launcher.calls('website_login')).toEqual([]);
});

test('a rejected sign-in is shown in the login view', async ({ launcher, page }) => {
  await launcher.open({ responses: { website_login: { error: 'Wrong e-mail address or password.' } } });
  await openDialog(page);
  await page.locator('#account-email').fill('player@example.com');
  await page.locator('#account-password').fill('wrong');
  await page.locator('#account-login-submit').click();
  await expect(page.locator('#account-login-message')).toHaveText('Website sign-in failed: Wrong e-mail address or password.');
  await expect(page.locator('#account-login-submit')).toHaveText('Sign In');
  await expect(page.locator('#account-login-submit')).toBeEnabled();
});

test('a refresh that answers after a sign-out changes nothing', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      restore_website_session: { value: account() },
      refresh_website_account: { hold: true },
      website_logout: { hold: true },
    },
  });
  await openDialog(page);
  await page.locator('#account-refresh').click();
  await launcher.held('refresh_website_account');
  await expect(page.locator('#account-dashboard-message')).toHaveAttribute('aria-label', 'Refreshing account data…');
  await page.locator('#account-signout').click();
  await expect(page.locator('#account-login-view')).toBeVisible();
  await launcher.answer('refresh_website_account', { value: account({ displayName: 'Overtaken' }) });
  await launcher.settle();
  await expect(page.locator('#account-login-view')).toBeVisible();
  await expect(page.locator('#account-nav-label')).toHaveText('Login');
  await launcher.answer('website_logout', { value: { warnings: ['Signed out locally. The website could not be reached.'] } });
  await expect(page.locator('#account-login-message')).toHaveText('Signed out.\nSigned out locally. The website could not be reached.');
  await expect(page.locator('#account-login-message')).not.toHaveClass(/account-message-success/);
  await expect(page.locator('#account-signout')).toBeEnabled();
});

test('an expired session found by a refresh returns to the signed-out view with its text', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      restore_website_session: { value: account() },
      refresh_website_account: { error: 'Your website session has expired. Sign in again.' },
    },
  });
  await openDialog(page);
  await page.locator('#account-refresh').click();
  await expect(page.locator('#account-login-view')).toBeVisible();
  await expect(page.locator('#account-login-message')).toHaveText('Your website session has expired. Sign in again.');
});

test('an account whose only game account is banned offers no selection and PLAY sends none', async ({ launcher, page }) => {
  await launcher.open({
    responses: {
      restore_website_session: {
        value: account({ gameAccounts: [{ gameAccountId: '9', username: 'EXILED', onlineStatus: 'online', banned: true, savedPassword: null }] }),
      },
      launch_game: { value: null },
    },
  });
  await openDialog(page);
  const card = page.locator('.account-game-card');
  await expect(card.locator('.account-game-status')).toHaveText('Banned');
  await expect(card.locator('.account-game-status')).toHaveAttribute('data-online', 'false');
  await expect(card.locator('.account-game-password')).toBeDisabled();
  await expect(card.locator('.account-game-select')).toBeDisabled();
  await expect(card).toHaveAttribute('data-selected', 'false');
  await page.locator('#account-modal-close').click();
  await expect(page.locator('#account-modal')).toBeHidden();
  await launcher.idle();
  await page.locator('#btn-play').click();
  const [launch] = await launcher.waitForCalls('launch_game');
  expect(launch.args.account).toBeNull();
});

test('PLAY sends the chosen account with the password and save choice in its fields', async ({ launcher, page }) => {
  await launcher.open({ responses: { restore_website_session: { value: account() }, launch_game: { value: null } } });
  await launcher.idle();
  await openDialog(page);
  const first = page.locator('.account-game-card').first();
  await first.locator('.account-game-save input').uncheck();
  await expect(page.locator('#account-dashboard-message')).toHaveText('The saved game password will be removed when this account is launched.');
  await page.locator('#account-modal-backdrop').click({ position: { x: 10, y: 10 } });
  await expect(page.locator('#account-modal')).toBeHidden();
  await page.locator('#btn-play').click();
  let [launch] = await launcher.waitForCalls('launch_game');
  expect(launch.args.account).toEqual({ username: 'MISTWALKER', password: 'saved-secret', savePassword: false });
  await launcher.waitForCalls('window|minimize');
  await expect(page.locator('#update-status-label')).toHaveText('Velmoran started');

  await openDialog(page);
  const second = page.locator('.account-game-card').nth(1);
  await second.locator('.account-game-password').fill('bamboo-pass');
  await second.locator('.account-game-save input').check();
  await second.locator('.account-game-select').click();
  await expect(second.locator('.account-game-select')).toHaveText('Selected');
  await expect(first.locator('.account-game-select')).toHaveText('Use for Play');
  await expect(page.locator('#account-dashboard-message')).toHaveText('BAMBOOKID will be used the next time you press Play.');
  await page.locator('#account-modal-close').click();
  await expect(page.locator('#account-modal')).toBeHidden();
  await page.locator('#btn-play').click();
  launch = (await launcher.waitForCalls('launch_game', 2))[1];
  expect(launch.args.account).toEqual({ username: 'BAMBOOKID', password: 'bamboo-pass', savePassword: true });
  expect(launch.args.operationId).toMatch(/^[0-9a-f-]{36}$/);
});

test('a login the launcher cannot type keeps the window up with the back end\'s notice', async ({ launcher, page }) => {
  const notice = 'The account name and password were not typed into the game because one of their characters cannot be typed on this keyboard; type them in the game yourself.';
  await launcher.open({
    responses: { restore_website_session: { value: account() }, launch_game: { value: { loginNotTyped: notice } } },
  });
  await launcher.idle();
  await page.locator('#btn-play').click();
  await launcher.waitForCalls('launch_game');
  await expect(page.locator('#error-modal-title')).toHaveText('Type your login');
  await expect(page.locator('#error-modal-message')).toHaveText(notice);
  await expect(page.locator('#update-status-label')).toHaveText('Velmoran started');
  expect(await launcher.calls('window|minimize')).toEqual([]);
});

test('texts from the website are shown as text, never as markup', async ({ launcher, page }) => {
  const markup = '<img src="x" onerror="window.__injected = true">';
  await launcher.open({
    responses: {
      restore_website_session: {
        value: account({
          displayName: `<b>${markup}</b>`,
          email: markup,
          gameAccounts: [{ gameAccountId: '1', username: `<i>${markup}</i>`, onlineStatus: markup, banned: false, savedPassword: null }],
          warnings: [markup],
        }),
      },
    },
  });
  await openDialog(page);
  await expect(page.locator('#account-display-name')).toHaveText(`<b>${markup}</b>`);
  await expect(page.locator('.account-game-name')).toHaveText(`<i>${markup}</i>`);
  await expect(page.locator('.account-game-status')).toHaveText(markup);
  await expect(page.locator('#account-dashboard-message')).toHaveText(`Saved website sign-in restored.\n${markup}`);
  expect(await page.locator('#account-modal img, #account-modal b, #account-modal i').count()).toBe(0);
  expect(await page.evaluate(() => window.__injected)).toBeUndefined();
});
