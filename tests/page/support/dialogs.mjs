// Presses inside the settings dialog, each waiting for the state it produces: the dialog shown,
// the tab selected with its page, so the next press never starts before the one it follows took.
import { expect } from '@playwright/test';

export async function openSettingsDialog(page) {
  await page.locator('#btn-settings').click();
  await expect(page.locator('#settings-modal')).toBeVisible();
}

export async function selectSettingsTab(page, name) {
  const tab = page.locator(`[data-modal-tab="${name}"]`);
  await tab.click();
  await expect(tab).toHaveAttribute('aria-selected', 'true');
  await expect(page.locator(`[data-modal-page="${name}"]`)).toBeVisible();
}
