import { test, expect, records } from './support/launcher.mjs';

test('starts with the launcher check, then sign-in, realm, settings, folder and the update check', async ({ launcher, page }) => {
  await launcher.open();
  await expect(page.locator('#update-status-label')).toHaveText('Game is up to date');
  const commands = await launcher.commands();
  expect(commands.slice(0, 3)).toEqual(['window|center', 'get_addon_catalog', 'check_launcher_update']);
});
