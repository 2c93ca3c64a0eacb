// The page's start-up: first the launcher update check; only when no update is required the
// sign-in restore, the realm status, the settings, the folder status and the update check.
import { byId } from './dom.js';
import { errorText } from './text.js';
import { showErrorDialog } from './dialogs.js';
import { renderMainBar } from './mainbar.js';
import { loadPageSettings, refreshGameDirectoryStatus } from './page-state.js';
import { endStartupLoading } from './state.js';
import { runUpdateCheck } from './flows.js';
import { loadAddonCatalogNotice, refreshRealmStatus } from './mainview.js';
import { restoreWebsiteSignIn } from './account.js';
import { renderLauncherUpdate, runLauncherUpdateCheck } from './launcher-update.js';

const REALM_REFRESH_MS = 60000;

export async function startPage() {
  loadAddonCatalogNotice();
  renderLauncherUpdate();
  const info = await runLauncherUpdateCheck({ silent: true });
  if (info?.available === true) return;

  restoreWebsiteSignIn();
  refreshRealmStatus();
  setInterval(refreshRealmStatus, REALM_REFRESH_MS);
  renderMainBar('idle');

  try {
    await loadPageSettings();
  } catch (error) {
    endStartupLoading();
    renderMainBar('idle');
    showErrorDialog(`Could not load launcher settings: ${errorText(error)}`, 'Launcher settings unavailable');
    byId('btn-reset-launcher-settings').classList.remove('hidden');
    return;
  }
  try {
    await refreshGameDirectoryStatus();
  } catch (error) {
    endStartupLoading();
    renderMainBar('idle');
    showErrorDialog(`Could not read the configured game folder: ${errorText(error)}`, 'Game folder unavailable');
    return;
  }
  endStartupLoading();
  renderMainBar('idle');
  await runUpdateCheck();
}
