// The page's in-memory state. It lives from page load until the page closes; nothing of it is
// stored, so every run starts from what the back end answers. The other modules read it freely
// and change it only through the functions below.

function initialGameStatus() {
  return {
    configured: false,
    exists: false,
    hasClientStructure: false,
    hasGameExecutable: false,
    gameClientRunning: false,
    hasMopData: false,
    executableName: null,
    requiredExecutableName: 'Velmoran.exe',
    path: null,
    message: 'Select a 5.4.8 game folder in Settings.',
  };
}

export const page = {
  currentAction: null,
  lastResult: null,
  retryKind: null,
  barState: 'idle',
  checkedState: 'idle',
  gameStatus: initialGameStatus(),
  currentSettings: { gameDirectory: null, clearCacheOnLaunch: false, downloadSpeedLimitMbps: 0 },
  settingsLoaded: false,
  // Until the start-up has read the settings and the folder status, or failed to, the page does
  // not know them: it shows that it waits, never a failure or a missing folder.
  startupLoading: true,
  pendingDownloads: [],
  patchAvailable: false,
  updateRecordNeedsRepair: false,
  extraFilesPending: false,
  quickRepairFiles: [],
  fullRepairFiles: [],
  stockRepairFiles: [],
  unrestorableFiles: [],
  checkBeforePlay: false,
  setupRunning: false,
  launcherUpdateState: 'idle',
  launcherUpdateRequired: false,
  launcherUpdateInfo: null,
  launcherUpdateProgress: { downloadedBytes: 0, totalBytes: null },
};

const list = (value) => (Array.isArray(value) ? value : []);

// Actions: the running one, the result of the last main-surface one and the retry it offers.
export function startAction(action) {
  page.currentAction = action;
  if (action.surface === 'main') {
    page.lastResult = null;
    page.retryKind = null;
  }
}

// `retryKind`: the kind the main button offers to run again, or null.
export function endAction(action, status, message, retryKind) {
  page.currentAction = null;
  if (action.surface === 'main') {
    page.setupRunning = false;
    page.lastResult = { kind: action.kind, status, message };
    page.retryKind = retryKind;
  }
}

// The running action's own record: what it does now, the command it waits for, whether its
// stop was asked for, and the folder it turned out to fill.
export function describeAction(action, phase, message) {
  action.phase = phase;
  action.message = message;
}

export function setActionCommand(action, commandId) {
  action.commandId = commandId;
}

export function setActionStopping(action, stopping) {
  action.stopping = stopping;
}

export function setActionDestination(action, destination) {
  action.destination = destination;
}

export function offerRetry(kind) {
  page.retryKind = kind;
}

export function setBarState(state) {
  page.barState = state;
}

export function setSetupRunning(running) {
  page.setupRunning = running;
}

// Settings and folder status, as the back end answered them.
export function storeSettings(settings) {
  page.currentSettings = settings;
  page.settingsLoaded = true;
}

export function storeGameStatus(status) {
  page.gameStatus = status;
  page.currentSettings = { ...page.currentSettings, gameDirectory: status.path ?? null };
}

export function markGameRunning() {
  page.gameStatus = { ...page.gameStatus, gameClientRunning: true };
}

// A new folder: nothing that was found in the old one holds for it.
export function forgetFolderResults() {
  clearCheckResults();
  page.checkBeforePlay = false;
  page.retryKind = null;
  if (!page.currentAction) page.lastResult = null;
}

// A folder that setup has just made the game folder is checked before PLAY is offered.
export function requireCheckBeforePlay() {
  clearCheckResults();
  page.checkBeforePlay = true;
}

// The state of the game files that the check results add up to.
export function deriveCheckedState() {
  if (
    page.extraFilesPending ||
    page.updateRecordNeedsRepair ||
    page.quickRepairFiles.length ||
    page.stockRepairFiles.length ||
    page.unrestorableFiles.length
  ) {
    page.checkedState = 'restoreNeeded';
  } else if (page.patchAvailable) {
    page.checkedState = 'updatesNeeded';
  } else {
    page.checkedState = 'upToDate';
  }
  return page.checkedState;
}

export function takeUpdateCheck(result) {
  page.checkBeforePlay = false;
  page.pendingDownloads = list(result.filesToDownload);
  page.patchAvailable = result.updateAvailable === true;
  if (result.restoreNeeded === true && result.updateAvailable !== true && result.upToDate !== true) {
    page.updateRecordNeedsRepair = true;
  }
  return deriveCheckedState();
}

export function takeRepairCheck(result, mode) {
  page.extraFilesPending = list(result.notMovedExtraFiles).length > 0;
  const paths = list(result.filesToDownload).map((file) => file.path);
  if (mode === 'full') {
    page.fullRepairFiles = paths;
  } else {
    page.quickRepairFiles = paths;
    if (paths.length === 0) {
      page.patchAvailable = result.updateAvailable === true;
      page.pendingDownloads = [];
    }
  }
  page.stockRepairFiles = [...new Set([...list(result.missingStockFiles), ...page.fullRepairFiles])];
  page.unrestorableFiles = list(result.unrestorableStockFiles);
  return deriveCheckedState();
}

// What an extra-file move left behind; an answer without an inspection leaves the folder unknown.
export function takeExtrasResolution(resolution) {
  page.extraFilesPending = list(resolution.remainingFiles).length > 0 || !resolution.inspection;
}

export function updateRecordRepaired() {
  page.updateRecordNeedsRepair = false;
}

// The launcher's own update.
export function setLauncherUpdateState(state) {
  page.launcherUpdateState = state;
  if (state === 'checking' || state === 'installing') page.launcherUpdateProgress = { downloadedBytes: 0, totalBytes: null };
}

export function takeLauncherUpdateInfo(info) {
  page.launcherUpdateInfo = info;
  page.launcherUpdateRequired = info?.available === true;
  page.launcherUpdateState = page.launcherUpdateRequired ? 'available' : 'upToDate';
}

export function addLauncherUpdatePiece(length, total) {
  const progress = page.launcherUpdateProgress;
  progress.downloadedBytes += length;
  if (typeof total === 'number') progress.totalBytes = total;
}

// Forgets every result of a game-file check: after a change of folder and after a setup.
export function clearCheckResults() {
  page.pendingDownloads = [];
  page.stockRepairFiles = [];
  page.fullRepairFiles = [];
  page.quickRepairFiles = [];
  page.unrestorableFiles = [];
  page.patchAvailable = false;
  page.updateRecordNeedsRepair = false;
  page.extraFilesPending = false;
  page.checkedState = 'idle';
}

export function endStartupLoading() {
  page.startupLoading = false;
}

export function folderUsable(status = page.gameStatus) {
  return Boolean(status.configured && status.exists && status.hasClientStructure);
}

export function clientComplete(status = page.gameStatus) {
  return folderUsable(status) && Boolean(status.hasGameExecutable && status.hasMopData);
}

export function launcherUpdateBlocksActions() {
  return ['checking', 'installing', 'ready'].includes(page.launcherUpdateState);
}
