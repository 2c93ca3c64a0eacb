// The settings dialog: diagnostics for support, the game folder, the download limit, the
// clear-cache preference on the main bar, Quick and Full Repair, and the settings reset.
import { invoke, confirmDialog } from './bridge.js';
import { page, folderUsable, storeSettings, offerRetry, updateRecordRepaired } from './state.js';
import { byId, setText, setBusyIndicator } from './dom.js';
import { countNoun, errorText, isCancellation, STOPPED_FINAL_CHECK } from './text.js';
import { longLabel, GAME_FILES_ADVICE } from './kinds.js';
import { showOverlay, hideOverlay, showErrorDialog, closeErrorDialog, isDialogOpen } from './dialogs.js';
import { beginAction, setActionPhase, runActionCommand, finishAction, failAction } from './actions.js';
import { renderMainBar, showGameFilesReport } from './mainbar.js';
import { resetStripFor } from './strip.js';
import { fillSettingsForm, refreshGameDirectoryStatus } from './page-state.js';
import { openSetupDialog, resetSetup, setupExistingFolder, isSetupBusy } from './setup.js';
import { applyRepairResult, downloadGameFiles, gameFilesSummary, runUpdateCheck } from './flows.js';

const DOWNLOAD_LIMIT_DEBOUNCE_MS = 400;

let settingsSaveChain = Promise.resolve();
let downloadLimitDebounce = null;

function openSettingsDialog() {
  showOverlay(byId('settings-modal'), byId('settings-modal-content'));
}

function closeSettingsDialog() {
  const overlay = byId('settings-modal');
  if (!isDialogOpen(overlay)) return;
  hideOverlay(overlay, byId('settings-modal-content'));
}

function showSettingsStatus(message, isError = false, elementId = 'settings-save-status') {
  const element = byId(elementId);
  const preference = elementId === 'launch-preference-status';
  setText(element, preference && isError ? 'Launch preference not saved' : message);
  element.title = message;
  const tone = isError ? 'settings-status-error' : 'settings-status-success';
  element.className = preference ? `launch-preference-status settings-status ${tone}` : `settings-status ${tone}`;
}

function saveSettingsPatch(patch) {
  const preference = Object.hasOwn(patch, 'clearCacheOnLaunch');
  const label = preference ? 'Launch preference' : 'Download limit';
  const elementId = preference ? 'launch-preference-status' : 'settings-save-status';
  const step = async () => {
    try {
      storeSettings(await invoke('save_launcher_settings', { settings: patch }));
      showSettingsStatus(`${label} saved`, false, elementId);
      return true;
    } catch (error) {
      const box = byId('setting-clear-cache-on-launch-main');
      if (preference && box.checked === patch.clearCacheOnLaunch) box.checked = page.currentSettings.clearCacheOnLaunch === true;
      showSettingsStatus(`Could not save ${label.toLowerCase()}: ${errorText(error)}`, true, elementId);
      if (preference) showErrorDialog(errorText(error), 'Launch preference not saved');
      return false;
    }
  };
  return queueSettingsStep(step);
}

// Saves, and what the page says instead of a save, reach the status line in the order the player
// made them, whether the step before succeeded or failed. Resolves with what the step gave.
function queueSettingsStep(step) {
  settingsSaveChain = settingsSaveChain.then(step, step);
  return settingsSaveChain;
}

function readNumber(text, fallback) {
  const value = Number.parseFloat(String(text ?? '').trim());
  return Number.isFinite(value) ? value : fallback;
}

// A decimal number as players write it, with a point or with the comma of many locales ("0,5" is
// a half); null for text that reads as no number, such as "abc", "-" or "1,2,3".
function readDecimal(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^[+-]?(\d+([.,]\d*)?|[.,]\d+)(e[+-]?\d+)?$/i.test(trimmed)) return null;
  const value = Number(trimmed.replace(',', '.'));
  return Number.isFinite(value) ? value : null;
}

// The limit field's text as a limit: empty is no limit (0), a negative number 0; null when it
// reads as no number, which is never saved.
function readLimit(text) {
  if (String(text ?? '').trim() === '') return 0;
  const value = readDecimal(text);
  if (value === null) return null;
  return value < 0 ? 0 : value;
}

// The places after the point of a number as JavaScript writes it (1e-7 has 7), at most 20.
function decimalPlaces(value) {
  const [digits, exponent] = String(Math.abs(value)).split('e');
  const fraction = digits.split('.')[1]?.length ?? 0;
  return Math.min(20, Math.max(0, fraction - Number(exponent ?? 0)));
}

function unreadableLimitText(text) {
  const saved = page.currentSettings?.downloadSpeedLimitMbps;
  let kept = 'The saved limit is kept.';
  if (typeof saved === 'number' && Number.isFinite(saved)) {
    kept = saved > 0 ? `The saved limit of ${saved} MB/s is kept.` : 'Downloads stay unlimited, as saved.';
  }
  return `Could not save download limit: "${String(text).trim()}" is not a number of MB/s. ${kept}`;
}

// After a save the field says what was stored, where the text the save was made from says
// something else ("-1" is stored as 0, no limit). Text typed since then, and text that already
// says the stored limit ("0,5", or an empty field for no limit), stay as they are.
function showStoredLimit(field, savedText) {
  if (field.value !== savedText) return;
  const stored = Number(page.currentSettings.downloadSpeedLimitMbps) || 0;
  if (readDecimal(savedText) === stored || (savedText.trim() === '' && stored === 0)) return;
  field.value = String(stored);
}

function bindDownloadLimit() {
  const field = byId('setting-download-limit');
  field.addEventListener('input', () => {
    clearTimeout(downloadLimitDebounce);
    downloadLimitDebounce = setTimeout(() => {
      downloadLimitDebounce = null;
      const text = field.value;
      const value = readLimit(text);
      if (value === null) {
        queueSettingsStep(async () => showSettingsStatus(unreadableLimitText(text), true));
        return;
      }
      saveSettingsPatch({ downloadSpeedLimitMbps: value }).then((saved) => {
        if (saved) showStoredLimit(field, text);
      });
    }, DOWNLOAD_LIMIT_DEBOUNCE_MS);
  });
  const stepBy = (direction) => {
    const step = readNumber(field.step, 0.5);
    const value = readDecimal(field.value) ?? 0;
    const minimum = readNumber(field.min, 0);
    // Binary fractions make 0.7 - 0.5 come out as 0.19999999999999996: the sum is given to the
    // places its terms have, never more.
    const places = Math.max(decimalPlaces(step), decimalPlaces(value), decimalPlaces(minimum));
    field.value = String(Math.max(minimum, Number((value + direction * step).toFixed(places))));
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };
  document.querySelector('.settings-input-arrow-up').addEventListener('click', () => stepBy(1));
  document.querySelector('.settings-input-arrow-down').addEventListener('click', () => stepBy(-1));
}

async function copyDiagnostics() {
  const button = byId('btn-copy-diagnostics');
  if (button.disabled) return;
  button.disabled = true;
  setText(button, 'Copying diagnostics…');
  setBusyIndicator(button, true);
  const status = byId('diagnostics-status');
  setText(status, 'Collecting launcher diagnostics…');
  status.className = 'settings-status';
  try {
    const report = await invoke('collect_diagnostics');
    await navigator.clipboard.writeText(String(report));
    showSettingsStatus('Diagnostics copied to clipboard', false, 'diagnostics-status');
  } catch (error) {
    showSettingsStatus(`Could not copy diagnostics: ${errorText(error)}`, true, 'diagnostics-status');
  }
  button.disabled = false;
  setText(button, 'Copy diagnostics for support');
  setBusyIndicator(button, false);
}

const REPAIR_TEXT = {
  quick: {
    kind: 'quickRepair',
    title: 'Quick Repair unavailable',
    checking: 'Quick Repair: checking Velmoran files…',
    restoring: 'Quick Repair: restoring Velmoran files…',
    verifying: 'Quick Repair: verifying Velmoran files…',
    nothingHosted: 'Quick Repair is unavailable: no Velmoran files are listed',
  },
  full: {
    kind: 'fullRepair',
    title: 'Full Repair unavailable',
    checking: 'Full Repair: checking stock client files…',
    restoring: 'Full Repair: restoring stock client files…',
    verifying: 'Full Repair: verifying stock client files…',
    nothingHosted: 'Full Repair is unavailable: no stock files are hosted',
  },
};

export async function runRepair(mode) {
  if (page.currentAction) return;
  const text = REPAIR_TEXT[mode];
  if (!folderUsable()) {
    showErrorDialog(page.gameStatus.message, text.title);
    return;
  }
  const action = beginAction(text.kind);
  if (!action) return;
  const label = longLabel(text.kind);
  resetStripFor('verify');
  closeSettingsDialog();

  let first;
  let files;
  try {
    await refreshGameDirectoryStatus();
    setActionPhase('checking', text.checking);
    resetStripFor('verify');
    first = await runActionCommand('repair_check', { mode, invalidateCache: true });
    applyRepairResult(first, mode);
    files = Array.isArray(first.filesToDownload) ? first.filesToDownload : [];
    const kept = Array.isArray(first.retainedMismatches) ? first.retainedMismatches : [];
    if (first.filesChecked === 0 && files.length === 0 && kept.length === 0) {
      finishAction(action, 'warning', text.nothingHosted);
      return;
    }
    await downloadGameFiles(files, text.restoring);
  } catch (error) {
    failAction(action, error);
    return;
  }

  try {
    await refreshGameDirectoryStatus();
    setActionPhase('verifying', text.verifying);
    resetStripFor('verify');
    const second = files.length ? await runActionCommand('repair_check', { mode, invalidateCache: false }) : first;
    if (mode === 'quick' && !(Array.isArray(second.filesToDownload) && second.filesToDownload.length)) {
      updateRecordRepaired();
    }
    applyRepairResult(second, mode);
    const kept = Array.isArray(first.retainedMismatches) ? first.retainedMismatches : [];
    const keptText = kept.length
      ? ` ${countNoun(kept.length, 'differing stock file')} kept; their contents have not been verified against the hosted files.`
      : '';
    const notDone = page.checkedState !== 'upToDate';
    const status = notDone || kept.length || first.repairNotice ? 'warning' : 'success';
    finishAction(action, status, `${label} complete.${keptText}${notDone ? ` ${gameFilesSummary()}` : ''}`);
    showGameFilesReport({ ...second, repairNotice: first.repairNotice ?? null, retainedMismatches: kept }, GAME_FILES_ADVICE);
  } catch (error) {
    const cancelled = isCancellation(error);
    finishAction(
      action,
      cancelled ? 'stopped' : 'warning',
      `${label} finished. ${cancelled ? STOPPED_FINAL_CHECK.check : `Final check failed: ${errorText(error)}`}`,
    );
    offerRetry(action.kind);
    renderMainBar(page.checkedState);
  }
}

async function resetLauncherSettings() {
  if (page.currentAction) return;
  const confirmed = await confirmDialog(
    'Reset launcher settings? You will need to choose your game folder and preferences again. Your game files will be kept.',
    { title: 'Reset launcher settings' },
  ).catch((error) => {
    console.error('Confirmation prompt failed:', error);
    return false;
  });
  if (!confirmed || page.currentAction) return;
  try {
    storeSettings(await invoke('recover_launcher_settings'));
    fillSettingsForm();
    await refreshGameDirectoryStatus();
    closeErrorDialog();
    showSettingsStatus('Launcher settings reset');
  } catch (error) {
    showErrorDialog(`Could not reset launcher settings: ${errorText(error)}`, 'Settings reset failed');
    byId('btn-reset-launcher-settings').classList.remove('hidden');
    return;
  }
  if (page.gameStatus.configured) runUpdateCheck();
  else openSetupDialog();
}

async function pressSettingsButton() {
  if (page.currentAction) return;
  try {
    await refreshGameDirectoryStatus();
  } catch (error) {
    showErrorDialog(`Could not open Settings: ${errorText(error)}`, 'Settings unavailable');
    return;
  }
  if (!page.gameStatus.configured) openSetupDialog();
  else openSettingsDialog();
}

function bindTabs() {
  const tabs = [...document.querySelectorAll('[data-modal-tab]')];
  const pages = [...document.querySelectorAll('[data-modal-page]')];
  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      for (const other of tabs) {
        const active = other === tab;
        other.classList.toggle('active', active);
        other.setAttribute('aria-selected', active ? 'true' : 'false');
      }
      for (const section of pages) section.classList.toggle('active', section.dataset.modalPage === tab.dataset.modalTab);
    });
  }
}

function bindGameFolder() {
  byId('btn-browse-game-directory').addEventListener('click', () => {
    if (page.currentAction || isSetupBusy()) return;
    closeSettingsDialog();
    resetSetup();
    byId('prompt-game-directory').value = page.currentSettings.gameDirectory ?? '';
    openSetupDialog();
  });
  const field = byId('setting-game-directory');
  field.addEventListener('change', () => {
    if (page.currentAction) return;
    const text = field.value.trim();
    if (!text) {
      fillSettingsForm();
      return;
    }
    closeSettingsDialog();
    setupExistingFolder(text);
  });
}

export function bindDiagnostics() {
  byId('btn-copy-diagnostics').addEventListener('click', copyDiagnostics);
}

export function bindSettingsDialog() {
  byId('btn-settings').addEventListener('click', pressSettingsButton);
  byId('settings-modal-backdrop').addEventListener('click', closeSettingsDialog);
  byId('settings-modal-close').addEventListener('click', closeSettingsDialog);
  bindTabs();
  bindGameFolder();
  byId('btn-quick-repair').addEventListener('click', () => runRepair('quick'));
  byId('btn-full-repair').addEventListener('click', () => runRepair('full'));
  const box = byId('setting-clear-cache-on-launch-main');
  box.addEventListener('change', () => saveSettingsPatch({ clearCacheOnLaunch: box.checked }));
}

export function bindDownloadLimitField() {
  bindDownloadLimit();
}

export function bindResetButton() {
  byId('btn-reset-launcher-settings').addEventListener('click', resetLauncherSettings);
}
