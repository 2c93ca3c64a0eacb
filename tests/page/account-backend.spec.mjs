// The account dialog and the realm card through the real back end against the local test
// service, with a keyring of the test's own for the saved sign-in.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, expect, requireHarness } from './support/backend.mjs';
import { withTestService } from './support/service.mjs';

requireHarness();

const withKeyring = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/with-keyring');

// The service, and a keyring of the test's own around the harness.
function withService(backend, run) {
  return withTestService(backend, () => {
    backend.wrapper = ['sh', withKeyring];
    return run();
  });
}

test('the realm card shows the online realm, and the demo account signs in, is remembered and signs out', async ({ backend, page }) => {
  await withService(backend, async () => {
    await backend.open();
    const card = page.locator('#realm-status-card');
    await expect(card).toHaveAttribute('data-status', 'online');
    await expect(page.locator('#realm-status-pill')).toHaveText('Online');
    await expect(page.locator('#realm-online-players')).toHaveText('42');
    await expect(page.locator('#realm-total-accounts')).toHaveText('128');
    await expect(page.locator('#realm-total-characters')).toHaveText('400');
    await expect(page.locator('#realm-total-website-accounts')).toHaveText('96');
    await expect(page.locator('#realm-alliance-count')).toHaveText('300');
    await expect(page.locator('#realm-horde-count')).toHaveText('100');
    await expect(page.locator('#realm-alliance-bar')).toHaveAttribute('style', /width: 75%/);

    // Nothing saved yet: the start-up restore finds nothing.
    await expect(page.locator('#account-nav-label')).toHaveText('Login');
    await expect(page.locator('#btn-account')).toBeEnabled();
    await page.locator('#btn-account').click();
    await page.locator('#account-email').fill('demo@velmoran.test');
    await page.locator('#account-password').fill('velmoran-demo');
    await page.locator('#account-remember').check();
    await page.locator('#account-login-submit').click();

    await expect(page.locator('#account-display-name')).toHaveText('Demo Adventurer');
    await expect(page.locator('#account-email-display')).toHaveText('demo@velmoran.test');
    await expect(page.locator('#account-silver')).toHaveText('1,250');
    await expect(page.locator('#account-gold')).toHaveText('40');
    await expect(page.locator('#account-game-count')).toHaveText('2');
    await expect(page.locator('#account-dashboard-message')).toHaveText('Website account connected.');
    await expect(page.locator('#account-dashboard-message')).toHaveClass(/account-message-success/);
    await expect(page.locator('#account-nav-label')).toHaveText('Demo Adventurer');
    const cards = page.locator('.account-game-card');
    await expect(cards).toHaveCount(2);
    await expect(cards.nth(0)).toHaveAttribute('data-selected', 'true');
    await expect(cards.nth(1).locator('.account-game-status')).toHaveText('Banned');
    await backend.settled();
    expect(backend.callsOf('restore_website_session').map((call) => call.answer)).toEqual([{ ok: null }]);
    expect(backend.callsOf('website_login').map((call) => call.args)).toEqual([
      { email: 'demo@velmoran.test', password: 'velmoran-demo', remember: true },
    ]);

    await page.locator('#account-signout').click();
    await expect(page.locator('#account-login-message')).toHaveText('Signed out.');
    await expect(page.locator('#account-nav-label')).toHaveText('Login');
    await backend.settled();
    expect(backend.callsOf('website_logout').map((call) => call.answer)).toEqual([{ ok: { warnings: [] } }]);
  });
});
