// The launcher's own update: the silent check at start, the title-bar button, and the
// required-update dialog that blocks the page until the update is installed.
import { invoke, listen } from './bridge.js';
import { page, setLauncherUpdateState, takeLauncherUpdateInfo, addLauncherUpdatePiece } from './state.js';
import { byId, setText, setHidden, setBusyIndicator } from './dom.js';
import { randomUuid } from './text.js';
import { showErrorDialog, showOverlay, hideOverlayNow } from './dialogs.js';
import { setTipById } from './tooltips.js';
import { renderMainBar } from './mainbar.js';
import { setFill } from './strip.js';
import { closeLauncherWindow } from './mainview.js';

// The last failure stays the title-bar tip and the dialog text while the state is "error".
let lastFailure = null;

function failureText(error, fallback) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string' && error.message !== '') return error.message;
  return fallback;
}

function updatePercent() {
  const { downloadedBytes, totalBytes } = page.launcherUpdateProgress;
  if (typeof totalBytes !== 'number' || !(totalBytes > 0)) return null;
  return Math.min(100, Math.round((downloadedBytes / totalBytes) * 100));
}

function busy() {
  return ['checking', 'installing', 'ready'].includes(page.launcherUpdateState);
}

function tooltipText(message) {
  if (message != null) return message;
  const info = page.launcherUpdateInfo;
  const current = info?.currentVersion || 'unknown';
  switch (page.launcherUpdateState) {
    case 'checking':
      return 'Checking for launcher updates...';
    case 'upToDate':
      return `Launcher is up to date. Current version: ${current}.`;
    case 'available':
      return `Launcher ${info?.version || 'update'} is available. Current version: ${current}.`;
    case 'installing': {
      const percent = updatePercent();
      return percent == null ? 'Downloading launcher update...' : `Downloading launcher update... ${percent}%`;
    }
    case 'ready':
      return 'Launcher update downloaded. Finishing installation...';
    case 'error':
      return lastFailure ?? 'Launcher update has not been checked yet.';
    default:
      return 'Launcher update has not been checked yet.';
  }
}

function titleButtonLabel() {
  switch (page.launcherUpdateState) {
    case 'checking':
      return 'Checking';
    case 'installing': {
      const percent = updatePercent();
      return percent == null ? 'Installing' : `${percent}%`;
    }
    case 'ready':
      return 'Starting';
    case 'available':
      return 'Update Launcher';
    default:
      return 'Check Launcher';
  }
}

function renderLauncherUpdateDialog(message = null) {
  const overlay = byId('launcher-update-modal');
  const content = byId('launcher-update-modal-content');
  if (!page.launcherUpdateRequired) {
    hideOverlayNow(overlay, content);
    return;
  }
  showOverlay(overlay, content);

  const state = page.launcherUpdateState;
  let text = message ?? (state === 'error' ? lastFailure : null);
  if (text == null) {
    if (state === 'installing') text = 'Downloading the required launcher update. The launcher will close while Windows installs it.';
    else if (state === 'ready') text = 'The update is ready. Windows is finishing the installation.';
    else text = 'A new update is available.';
  }
  setText(byId('launcher-update-modal-message'), text);

  const percent = updatePercent();
  setHidden(byId('launcher-update-modal-progress'), state !== 'installing' && state !== 'ready');
  const fill = byId('launcher-update-modal-progress-fill');
  const progressText = byId('launcher-update-modal-progress-text');
  if (state === 'ready') {
    setFill(fill, 100, true, 'Launcher update download');
    setText(progressText, '100%');
  } else if (percent != null) {
    setFill(fill, percent, true, 'Launcher update download');
    setText(progressText, `${percent}%`);
  } else {
    setFill(fill, 0, false, 'Launcher update download');
    setText(progressText, '…');
  }

  const button = byId('launcher-update-modal-button');
  button.disabled = busy();
  let label = 'Update Launcher';
  if (state === 'checking') label = 'Checking…';
  else if (state === 'installing') label = percent == null ? 'Installing…' : `Installing… ${percent}%`;
  else if (state === 'ready') label = 'Finishing…';
  else if (state === 'error') label = 'Try Again';
  setText(button, label);
  setBusyIndicator(button, busy());
}

export function renderLauncherUpdate(message = null) {
  setTipById('btn-launcher-update', tooltipText(message));
  const button = byId('btn-launcher-update');
  setHidden(button, false);
  button.disabled = Boolean(page.currentAction) || busy();
  setText(button, titleButtonLabel());
  setBusyIndicator(button, busy());
  renderLauncherUpdateDialog(message);
  renderMainBar(page.barState);
}

export async function runLauncherUpdateCheck({ silent = false } = {}) {
  if (page.currentAction || page.launcherUpdateState === 'checking' || page.launcherUpdateState === 'installing') return null;
  setLauncherUpdateState('checking');
  renderLauncherUpdate();
  try {
    const info = await invoke('check_launcher_update');
    takeLauncherUpdateInfo(info);
    renderLauncherUpdate();
    return info;
  } catch (error) {
    const text = failureText(error, 'Failed to check launcher update.');
    lastFailure = text;
    setLauncherUpdateState('error');
    renderLauncherUpdate(text);
    if (!silent && !page.launcherUpdateRequired) showErrorDialog(text);
    return null;
  }
}

async function startLauncherUpdateInstall() {
  if (page.currentAction || page.launcherUpdateState !== 'available') return;
  setLauncherUpdateState('installing');
  renderLauncherUpdate();
  try {
    await invoke('install_launcher_update', { operationId: randomUuid() });
    setLauncherUpdateState('ready');
    renderLauncherUpdate();
  } catch (error) {
    lastFailure = failureText(error, 'Failed to install launcher update.');
    setLauncherUpdateState('error');
    renderLauncherUpdate(lastFailure);
  }
}

function onUpdateProgress(payload) {
  addLauncherUpdatePiece(Number(payload?.chunkLength) || 0, payload?.contentLength);
  if (page.launcherUpdateState === 'installing') renderLauncherUpdate();
}

function onUpdateReady() {
  setLauncherUpdateState('ready');
  renderLauncherUpdate();
}

export function bindLauncherUpdate() {
  byId('btn-launcher-update').addEventListener('click', () => {
    const state = page.launcherUpdateState;
    if (state === 'available') startLauncherUpdateInstall();
    else if (!busy()) runLauncherUpdateCheck();
  });
  byId('launcher-update-modal-button').addEventListener('click', async () => {
    const state = page.launcherUpdateState;
    if (state === 'available') {
      startLauncherUpdateInstall();
    } else if (state === 'error') {
      const info = await runLauncherUpdateCheck({ silent: true });
      if (info?.available === true) startLauncherUpdateInstall();
    }
  });
  byId('launcher-update-modal-close').addEventListener('click', closeLauncherWindow);
}

export function subscribeLauncherUpdateEvents() {
  try {
    listen('launcher-update-progress', onUpdateProgress);
  } catch (error) {
    console.error('Failed to listen to launcher-update-progress:', error);
  }
  try {
    listen('launcher-update-ready', onUpdateReady);
  } catch (error) {
    console.error('Failed to listen to launcher-update-ready:', error);
  }
}
