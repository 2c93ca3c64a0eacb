// Loading the launcher settings and the game folder status into the page.
import { invoke } from './bridge.js';
import { page, storeSettings, storeGameStatus, forgetFolderResults } from './state.js';
import { byId, setText } from './dom.js';
import { sameFolder, isBlank } from './text.js';
import { renderMainBar } from './mainbar.js';
import { send } from './signals.js';

// Sent with the settings each time the form shows them, for the dialogs above that show them too.
export const SETTINGS_FORM_FILLED = 'settings-form-filled';

export async function loadPageSettings() {
  const settings = await invoke('load_launcher_settings');
  storeSettings(settings);
  fillSettingsForm();
}

function hasFocus(element) {
  return document.activeElement === element;
}

function setFolderField(path) {
  const field = byId('setting-game-directory');
  if (!hasFocus(field)) field.value = path ?? '';
  setText(byId('btn-browse-game-directory'), isBlank(path) ? 'Browse' : 'Modify');
}

export function fillSettingsForm() {
  const settings = page.currentSettings;
  setFolderField(settings.gameDirectory);
  send(SETTINGS_FORM_FILLED, settings);
  byId('setting-clear-cache-on-launch-main').checked = settings.clearCacheOnLaunch === true;
  const limit = byId('setting-download-limit');
  if (!hasFocus(limit)) limit.value = String(Number(settings.downloadSpeedLimitMbps) || 0);
}

export async function refreshGameDirectoryStatus() {
  const previous = page.gameStatus.path;
  const status = await invoke('get_game_directory_status');
  storeGameStatus(status);
  if (!sameFolder(previous, status.path)) forgetFolderResults();
  setFolderField(status.path);
  showGameDirectoryStatusLine();
  renderMainBar(page.currentAction ? page.barState : page.checkedState);
  return status;
}

export function showGameDirectoryStatusLine() {
  const status = page.gameStatus;
  const line = byId('setting-game-directory-status');
  setText(line, status.message);
  let tone = null;
  if (!status.configured) tone = 'settings-status-warning';
  else if (!(status.exists && status.hasClientStructure)) tone = 'settings-status-error';
  else if (status.hasMopData) tone = 'settings-status-success';
  else tone = 'settings-status-warning';
  line.className = `settings-status ${tone}`;
}
