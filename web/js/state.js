// The page's in-memory state. It lives from page load until the page closes; nothing of it is
// stored, so every run starts from what the back end answers.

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
