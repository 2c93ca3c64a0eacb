// The launcher-update check through the real back end against the local test service, which
// publishes a newer signed release: the page must show the required-update dialog from it.
import { test, expect, requireHarness } from './support/backend.mjs';
import { withTestService } from './support/service.mjs';

requireHarness();

test('a newer signed release on the service shows the required-update dialog', async ({ backend, page }) => {
  await withTestService(backend, async () => {
    await backend.open();
    await expect(page.locator('#launcher-update-modal')).toBeVisible();
    await expect(page.locator('#launcher-update-modal-title')).toHaveText('Launcher Update Required');
    await expect(page.locator('#launcher-update-modal-message')).toHaveText('A new update is available.');
    await expect(page.locator('#launcher-update-modal-button')).toHaveText('Update Launcher');
    await expect(page.locator('#btn-launcher-update')).toHaveText('Update Launcher');
    await backend.settled();
    expect(backend.callsOf('check_launcher_update').map((call) => call.answer)).toEqual([
      {
        ok: {
          available: true,
          currentVersion: '1.0.25',
          version: '1.0.26',
          notes: 'Faster start-up and a clearer update dialog.',
          pubDate: '2026-01-15 9:30:00.0 +00:00:00',
        },
      },
    ]);
    // PLAY is held back until the launcher is updated.
    await expect(page.locator('#btn-play')).toBeDisabled();
  }, ['--launcher-version', '1.0.26']);
});
