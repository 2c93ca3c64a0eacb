// The game client setup dialog: adopt, clone or download a client, check the chosen folder,
// resolve its extra files, repair its stock files and prepare it as the game folder.
import { openFolderDialog, confirmDialog } from './bridge.js';
import { page, storeSettings, storeGameStatus, requireCheckBeforePlay, takeExtrasResolution, offerRetry, setSetupRunning, setActionDestination } from './state.js';
import { byId, setText, setHidden, setDisabled, isShown } from './dom.js';
import { countNoun, errorText, formatBytes, formatFileList, formatGib, isBlank, isCancellation, sameFolder, windowsPath, STOPPED_FINAL_CHECK } from './text.js';
import { longLabel, GAME_FILES_ADVICE } from './kinds.js';
import { showOverlay, hideOverlay, hideOverlayNow, showErrorDialog, isDialogOpen } from './dialogs.js';
import {
  beginAction,
  setActionPhase,
  runActionCommand,
  finishAction,
  failAction,
  stopAction,
  followSetupDialog,
  STOP_STATE_CHANGED,
} from './actions.js';
import { renderMainBar, showGameFilesReport } from './mainbar.js';
import { requestStrip, resetStripFor } from './strip.js';
import { fillSettingsForm, refreshGameDirectoryStatus, showGameDirectoryStatusLine, SETTINGS_FORM_FILLED } from './page-state.js';
import { subscribe } from './signals.js';
import { requestUpdateCheck, deriveUpdateState, gameFilesSummary, extrasResolutionSummary } from './flows.js';

let setupMode = null;
let setupInspection = null;
let setupInspectionFolder = null;
let setupBusy = false;
let setupGeneration = 0;
// The field's text of the last check started since the field was last edited. The browser fires
// `change` when the field loses focus, which can be after that check has ended (the field is
// disabled while it runs, and the browser may blur it late); checking the same text again then
// would take the player's next click.
let checkedFolderText = null;

const folderField = () => byId('prompt-game-directory');
const locationField = () => byId('setup-destination-parent');
const cloneField = () => byId('setup-clone-destination');

function setupModeChosen() {
  return setupMode != null;
}

export function isSetupBusy() {
  return setupBusy;
}

export function isSetupDialogOpen() {
  return isShown(byId('game-directory-modal'));
}

function currentInspection() {
  if (!setupMode || setupMode === 'new' || !setupInspection) return null;
  return sameFolder(folderField().value.trim(), setupInspectionFolder) ? setupInspection : null;
}

function gameFilesToRepair(inspection) {
  return (inspection?.repairFiles ?? []).filter((file) => file.source === 'game-files');
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function setSetupStatus(text, isError = false) {
  const line = byId('prompt-game-directory-status');
  setText(line, text);
  line.className = isError ? 'settings-status settings-status-error' : 'settings-status';
}

// False when another dialog holds the page, so the setup dialog did not open.
export function openSetupDialog() {
  if (page.setupRunning) return false;
  const overlay = byId('game-directory-modal');
  if (!isDialogOpen(overlay)) {
    const title = isBlank(page.currentSettings.gameDirectory) ? 'Set Up Game Client' : 'Modify Game Installation';
    if (!showOverlay(overlay, byId('game-directory-modal-content'))) return false;
    setText(byId('game-directory-modal-title'), title);
  }
  requestStrip(false);
  renderSetupDialog();
  return true;
}

function closeSetupDialog() {
  const overlay = byId('game-directory-modal');
  if (setupBusy || !isDialogOpen(overlay)) return;
  hideOverlay(overlay, byId('game-directory-modal-content'));
}

function hideSetupDialog() {
  hideOverlayNow(byId('game-directory-modal'), byId('game-directory-modal-content'));
}

export function resetSetup(mode = null) {
  setupGeneration += 1;
  setupMode = mode;
  setupInspection = null;
  setupInspectionFolder = null;
  checkedFolderText = null;
  folderField().value = '';
  locationField().value = '';
  cloneField().value = '';
  const health = byId('setup-health');
  setText(health, '');
  health.scrollTop = 0;
  byId('game-directory-modal-body').scrollTop = 0;
  if (mode === 'new') setSetupStatus('Checking download size…');
  else if (mode) setSetupStatus('Choose a valid 5.4.8 installation folder');
  else setSetupStatus('Choose a setup option above.');
  renderSetupDialog();
}

function clearSetup() {
  resetSetup();
  hideSetupDialog();
}

function healthText(inspection) {
  const blocks = [`Detected Locale: ${inspection.locale}`];
  const toRepair = gameFilesToRepair(inspection);
  if (toRepair.length) {
    const n = toRepair.length;
    const total = toRepair.reduce((sum, file) => sum + (Number(file.size) || 0), 0);
    const advice = setupMode === 'clone' ? `The clone will download hosted copies (${formatBytes(total)}).` : 'Repair these files before continuing.';
    blocks.push(
      `${countNoun(n, 'game file')} ${n === 1 ? 'is' : 'are'} missing or differ from the hosted client. ${advice}\n${formatFileList(toRepair.map((file) => file.path))}`,
    );
  }
  const extras = list(inspection.extraFiles);
  if (extras.length) {
    const heading =
      setupMode === 'clone'
        ? 'These extra MPQ/DLL files will not be copied into the clone:'
        : 'Move or delete these extra MPQ/DLL files before continuing:';
    blocks.push([heading, ...extras.map((path) => `• ${windowsPath(path)}`)].join('\n'));
  }
  const unavailable = list(inspection.unavailableFiles);
  if (unavailable.length) blocks.push(`These required files are not hosted:\n${formatFileList(unavailable)}`);
  const warnings = list(inspection.warnings);
  if (warnings.length) blocks.push(warnings.join('\n'));
  return blocks.join('\n\n');
}

function finalButtonLabel(inspection, repairNeeded) {
  if (setupMode === 'new') return 'Download and configure';
  if (setupMode === 'clone') return 'Clone and configure';
  if (repairNeeded) return 'Repair game files';
  if (list(inspection?.repairFiles).length) return 'Install updates and continue';
  return 'Continue';
}

function renderSetupDialog() {
  const locked = setupBusy || Boolean(page.currentAction);
  const folder = folderField().value.trim();
  const inspection = currentInspection();
  const repairNeeded = setupMode === 'existing' && gameFilesToRepair(inspection).length > 0;
  const extras = list(inspection?.extraFiles);

  setHidden(byId('setup-source-group'), setupMode !== 'existing' && setupMode !== 'clone');
  setHidden(byId('setup-destination-group'), setupMode !== 'new');
  setHidden(byId('setup-clone-destination-group'), !(setupMode === 'clone' && inspection));

  for (const button of document.querySelectorAll('#setup-options [data-setup-mode]')) {
    const chosen = button.dataset.setupMode === setupMode;
    button.classList.toggle('selected', chosen);
    button.setAttribute('aria-selected', chosen ? 'true' : 'false');
    button.tabIndex = chosen || (!setupMode && button.dataset.setupMode === 'existing') ? 0 : -1;
    setDisabled(button, locked);
  }
  for (const id of [
    'prompt-game-directory',
    'setup-destination-parent',
    'setup-clone-destination',
    'btn-browse-prompt-game-directory',
    'btn-browse-setup-destination',
    'btn-browse-clone-destination',
  ]) {
    setDisabled(byId(id), locked);
  }

  const showExtras = setupMode === 'existing' && Boolean(inspection) && !repairNeeded && extras.length > 0 && !locked;
  setHidden(byId('btn-move-setup-extras'), !showExtras);
  setHidden(byId('btn-delete-setup-extras'), !showExtras);

  let canComplete = false;
  if (!locked) {
    if (setupMode === 'new') {
      canComplete = !isBlank(locationField().value);
    } else if (setupMode && inspection && list(inspection.unavailableFiles).length === 0) {
      canComplete = setupMode === 'clone' ? !isBlank(cloneField().value) : repairNeeded || extras.length === 0;
    }
  }
  const complete = byId('btn-setup-complete');
  setHidden(complete, !canComplete);
  setDisabled(complete, !canComplete);
  setText(complete, finalButtonLabel(inspection, repairNeeded));

  const recheckShown = !locked && (setupMode === 'existing' || setupMode === 'clone') && folder !== '' && !inspection;
  setHidden(byId('btn-setup-recheck'), !recheckShown);

  const stop = byId('btn-setup-cancel');
  const stopping = Boolean(page.currentAction?.stopping);
  setHidden(stop, !setupBusy);
  setDisabled(stop, stopping);
  setText(stop, stopping ? 'Stopping…' : 'Stop');

  const health = byId('setup-health');
  setHidden(health, !inspection);
  setText(health, inspection ? healthText(inspection) : '');
}

export function setupExistingFolder(folder) {
  if (page.currentAction) return;
  if (!openSetupDialog()) return;
  setupMode = 'existing';
  setupInspection = null;
  setupInspectionFolder = null;
  folderField().value = folder;
  renderSetupDialog();
  inspectSetupFolder();
}

// The shell's folder picker; resolves with the chosen folder, or null when the player cancels.
async function pickFolder(title, start) {
  const chosen = await openFolderDialog({ title, defaultPath: start || null });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

function pickGameFolder() {
  return pickFolder(null, page.currentSettings.gameDirectory);
}

// A Browse button: ignored while the dialog is locked; a chosen folder is applied unless an
// action started meanwhile; a picker failure goes to the status line.
function bindPicker(buttonId, pick, failure, apply) {
  byId(buttonId).addEventListener('click', async () => {
    if (locked()) return;
    try {
      const chosen = await pick();
      if (chosen && !page.currentAction) apply(chosen);
    } catch (error) {
      setSetupStatus(`${failure}: ${errorText(error)}`, true);
    }
  });
}

async function inspectSetupFolder() {
  const folder = folderField().value.trim();
  if (page.currentAction || !folder || !setupMode || setupMode === 'new') return;
  const generation = ++setupGeneration;
  const clone = setupMode === 'clone';
  const action = beginAction(clone ? 'inspectClone' : 'inspectExisting', folder);
  if (!action) return;
  checkedFolderText = folder;
  setupInspection = null;
  setupInspectionFolder = null;
  setupBusy = true;
  setSetupStatus(clone ? 'Checking clone source files and locale…' : 'Checking installation files and locale…');
  setActionPhase('inspecting', clone ? 'Checking clone source…' : 'Checking existing installation…');
  renderSetupDialog();
  try {
    const result = await runActionCommand('inspect_setup_directory', { gameDirectory: folder });
    if (generation !== setupGeneration) {
      finishAction(action, 'stopped', 'Installation check stopped');
    } else {
      setupInspection = result;
      setupInspectionFolder = folder;
      cloneField().value = result.cloneDestination ?? '';
      const unavailable = list(result.unavailableFiles).length > 0;
      const toRepair = gameFilesToRepair(result).length > 0;
      const extras = list(result.extraFiles).length > 0;
      let message;
      if (unavailable) message = 'Required client files are not hosted. Choose another installation.';
      else if (!clone && toRepair) message = extras ? 'Repair the game files first. Then handle the extra files.' : 'Repair the game files before continuing.';
      else if (!clone && extras) message = 'Resolve the extra files to continue.';
      else if (clone) message = 'Clone source check complete';
      else message = 'Installation check complete';
      setSetupStatus(message);
      finishAction(action, unavailable ? 'warning' : 'success', message);
    }
  } catch (error) {
    setSetupStatus(failAction(action, error, false), !isCancellation(error));
  }
  setupBusy = false;
  renderSetupDialog();
}

async function checkNewClientSize() {
  const action = beginAction('downloadSize', null);
  if (!action) return;
  const generation = ++setupGeneration;
  setupBusy = true;
  setSetupStatus('Checking download size…');
  setActionPhase('checking', 'Checking the new client download size…');
  renderSetupDialog();
  const stillAsked = () => generation === setupGeneration && setupMode === 'new';
  try {
    const bytes = await runActionCommand('new_client_download_size');
    const text = `Download size: ${formatGib(bytes, 1)}.`;
    if (stillAsked()) setSetupStatus(text);
    finishAction(action, 'success', text);
  } catch (error) {
    const text = failAction(action, error, false);
    if (stillAsked()) setSetupStatus(text, !isCancellation(error));
  }
  setupBusy = false;
  renderSetupDialog();
}

async function resolveExtraFiles(choice) {
  const folder = folderField().value.trim();
  const inspection = currentInspection();
  const extras = list(inspection?.extraFiles);
  if (page.currentAction || !folder || !inspection || extras.length === 0) return;
  const move = choice === 'move';
  if (!move) {
    const confirmed = await confirmDialog(`Permanently delete ${extras.length} unexpected DLL/MPQ files from this game folder?`, {
      title: 'Delete extra files',
    }).catch((error) => {
      console.error('Confirmation prompt failed:', error);
      return false;
    });
    if (!confirmed) return;
  }
  const action = beginAction(move ? 'moveExtras' : 'deleteExtras', folder);
  if (!action) return;
  setupBusy = true;
  const text = move ? 'Moving extra files to _savedData…' : 'Deleting extra files…';
  setSetupStatus(text);
  setActionPhase(move ? 'moving' : 'deleting', text);
  renderSetupDialog();
  try {
    const resolution = await runActionCommand('resolve_setup_extras', { gameDirectory: folder, action: move ? 'move' : 'delete' });
    setupInspection = resolution.inspection ?? null;
    setupInspectionFolder = resolution.inspection ? folder : null;
    if (sameFolder(folder, page.gameStatus.path)) {
      takeExtrasResolution(resolution);
      deriveUpdateState();
    }
    const summary = extrasResolutionSummary(resolution);
    setSetupStatus(summary.message, summary.status === 'warning');
    finishAction(action, summary.status, summary.message);
  } catch (error) {
    setupInspection = null;
    setupInspectionFolder = null;
    setSetupStatus(failAction(action, error, false), !isCancellation(error));
  }
  setupBusy = false;
  renderSetupDialog();
}

function readyStatus(path) {
  return {
    configured: true,
    exists: true,
    hasClientStructure: true,
    hasGameExecutable: true,
    gameClientRunning: false,
    hasMopData: true,
    executableName: 'Velmoran.exe',
    requiredExecutableName: 'Velmoran.exe',
    path,
    message: '5.4.8 client ready · Velmoran.exe',
  };
}

const FINAL_KINDS = { existing: 'setupExisting', clone: 'setupClone', new: 'setupNew' };
const PREPARING_TEXT = {
  setupStockRepair: 'Preparing stock file repair…',
  setupClone: 'Preparing client clone…',
  setupNew: 'Preparing new enUS client download…',
  setupExisting: 'Preparing existing installation…',
};
const DONE_TEXT = { new: 'New enUS client installed: ', clone: 'Clone ready: ', existing: 'Existing installation configured: ' };

async function completeSetup() {
  if (page.currentAction || setupBusy || !setupMode) return;
  const mode = setupMode;
  const folder = folderField().value.trim();
  const location = locationField().value.trim();
  const cloneLocation = mode === 'clone' ? cloneField().value.trim() : null;
  const inspection = currentInspection();
  if (mode === 'new' && !location) {
    setSetupStatus('Choose a location for the new client.', true);
    return;
  }
  if (mode !== 'new' && (!folder || !inspection)) {
    setSetupStatus('Check an existing game folder before continuing.', true);
    return;
  }
  if (mode === 'clone' && !cloneLocation) {
    setSetupStatus('Choose a clone copy location.', true);
    return;
  }
  const target = mode === 'new' ? location : folder;
  const stockRepair = mode === 'existing' && gameFilesToRepair(inspection).length > 0;
  const kind = stockRepair ? 'setupStockRepair' : FINAL_KINDS[mode];
  const destination = mode === 'clone' ? cloneLocation : mode === 'new' ? location : folder;
  const action = beginAction(kind, target, destination);
  if (!action) return;

  setupBusy = true;
  setSetupRunning(true);
  setupGeneration += 1;
  renderSetupDialog();
  hideSetupDialog();
  setActionPhase('preparing', PREPARING_TEXT[kind]);
  resetStripFor(mode === 'existing' && !stockRepair ? 'verify' : mode === 'clone' ? 'copy' : 'download');

  let reopen = false;
  let prepared = false;
  try {
    if (stockRepair) {
      const inspected = await runActionCommand('repair_setup_stock', { gameDirectory: target });
      setupInspection = inspected;
      setupInspectionFolder = folder;
      const message = list(inspected.extraFiles).length
        ? 'Stock client files repaired. Resolve the extra files next.'
        : 'Stock client files repaired. Continue to configure the installation.';
      reopen = !action.stopping;
      finishAction(action, list(inspected.warnings).length ? 'warning' : 'success', message);
      setSetupStatus(message);
    } else {
      const settings = await runActionCommand('prepare_game_directory', {
        mode,
        gameDirectory: target,
        cloneDestination: mode === 'clone' ? cloneLocation : null,
      });
      storeSettings(settings);
      prepared = true;
      setActionDestination(action, settings.gameDirectory);
      storeGameStatus(readyStatus(settings.gameDirectory));
      requireCheckBeforePlay();
      fillSettingsForm();
      showGameDirectoryStatusLine();
      clearSetup();
      await refreshGameDirectoryStatus();
      const result = await requestUpdateCheck();
      const done = `${DONE_TEXT[mode]}${action.destination}`;
      if (result.upToDate && page.stockRepairFiles.length === 0 && page.unrestorableFiles.length === 0) {
        finishAction(action, 'success', done);
      } else {
        finishAction(action, 'warning', `${done}. ${gameFilesSummary()}`);
      }
      showGameFilesReport(result, GAME_FILES_ADVICE);
    }
  } catch (error) {
    const cancelled = isCancellation(error);
    if (prepared) {
      const message = `${longLabel(kind)} completed at ${action.destination}. ${
        cancelled ? STOPPED_FINAL_CHECK.check : `Final check failed: ${errorText(error)}`
      }`;
      finishAction(action, cancelled ? 'stopped' : 'warning', message);
      offerRetry('updateCheck');
      renderMainBar(page.checkedState);
      if (!cancelled) showErrorDialog(message, 'Installation complete; final check failed');
    } else {
      const stopping = action.stopping;
      setSetupStatus(failAction(action, error, false), !cancelled);
      reopen = !cancelled && !stopping;
    }
  }
  setSetupRunning(false);
  setupBusy = false;
  renderSetupDialog();
  if (reopen) openSetupDialog();
}

// The clone's folder name comes from the field or the back end's suggestion; the picker only
// chooses the parent. The name is joined with the separator the chosen parent itself uses.
function cloneTargetUnder(parent) {
  const lastPart = (text) => String(text ?? '').trim().split(/[\\/]/).filter((part) => part !== '').pop() ?? '';
  const name = lastPart(cloneField().value) || lastPart(setupInspection?.cloneDestination);
  if (!name) return null;
  const separator = parent.includes('\\') || !parent.includes('/') ? '\\' : '/';
  return `${parent.replace(/[\\/]+$/, '')}${separator}${name}`;
}

function locked() {
  return setupBusy || Boolean(page.currentAction);
}

function bindModeButtons() {
  const buttons = () => [...document.querySelectorAll('#setup-options [data-setup-mode]')];
  for (const button of buttons()) {
    button.addEventListener('click', () => {
      if (locked()) return;
      const mode = button.dataset.setupMode;
      if (mode === setupMode) return;
      resetSetup(mode);
      if (mode === 'new') checkNewClientSize();
    });
  }
  byId('setup-options').addEventListener('keydown', (event) => {
    if (locked()) return;
    const all = buttons();
    const index = all.indexOf(document.activeElement);
    if (index < 0) return;
    let next = null;
    if (event.key === 'ArrowRight') next = (index + 1) % all.length;
    else if (event.key === 'ArrowLeft') next = (index - 1 + all.length) % all.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = all.length - 1;
    if (next == null) return;
    event.preventDefault();
    all[next].focus();
    all[next].click();
  });
}

function bindFolderFields() {
  const folder = folderField();
  folder.addEventListener('input', () => {
    checkedFolderText = null;
    setupGeneration += 1;
    setupInspection = null;
    setupInspectionFolder = null;
    renderSetupDialog();
  });
  folder.addEventListener('change', () => {
    if (folder.value.trim() !== checkedFolderText) inspectSetupFolder();
  });
  folder.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    inspectSetupFolder();
  });
  bindPicker('btn-browse-prompt-game-directory', pickGameFolder, 'Could not choose an installation folder', (chosen) => {
    folder.value = chosen;
    inspectSetupFolder();
  });

  const location = locationField();
  bindDestinationField(location, 'btn-browse-setup-destination', {
    title: 'Choose the new client download location',
    startIn: () => location.value.trim(),
    failure: 'Could not choose a download location',
    valueFor: (chosen) => chosen,
  });
  bindDestinationField(cloneField(), 'btn-browse-clone-destination', {
    title: 'Choose a parent folder for the clone',
    startIn: () => folder.value.trim(),
    failure: 'Could not choose a clone location',
    valueFor: cloneTargetUnder,
  });
}

// A destination field redraws the dialog as it is typed in and takes its value from its folder
// picker; a picked folder for which `valueFor` gives nothing leaves the field as it was.
function bindDestinationField(field, buttonId, { title, startIn, failure, valueFor }) {
  field.addEventListener('input', renderSetupDialog);
  bindPicker(buttonId, () => pickFolder(title, startIn()), failure, (chosen) => {
    const value = valueFor(chosen);
    if (value) field.value = value;
    renderSetupDialog();
  });
}

// Until a setup option is chosen, the dialog's folder field offers the configured folder.
function showConfiguredFolder(settings) {
  if (!setupModeChosen()) folderField().value = settings.gameDirectory ?? '';
}

export function bindSetupDialog() {
  followSetupDialog(isSetupDialogOpen);
  subscribe(STOP_STATE_CHANGED, renderSetupDialog);
  subscribe(SETTINGS_FORM_FILLED, showConfiguredFolder);
  byId('game-directory-modal-backdrop').addEventListener('click', closeSetupDialog);
  byId('game-directory-modal-close').addEventListener('click', closeSetupDialog);
  bindModeButtons();
  bindFolderFields();
  byId('btn-setup-recheck').addEventListener('click', () => inspectSetupFolder());
  byId('btn-setup-cancel').addEventListener('click', stopAction);
  byId('btn-move-setup-extras').addEventListener('click', () => resolveExtraFiles('move'));
  byId('btn-delete-setup-extras').addEventListener('click', () => resolveExtraFiles('delete'));
  byId('btn-setup-complete').addEventListener('click', () => completeSetup());
  renderSetupDialog();
}

