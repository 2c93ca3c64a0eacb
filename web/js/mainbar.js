// The main action bar: the check / stop / retry button, the restore button, the status label,
// PLAY with its reason line, and the controls that follow whether an action runs.
import { page, folderUsable, clientComplete, setBarState } from './state.js';
import { byId, setText, setHidden, setDisabled, showIcon } from './dom.js';
import { longLabel, shortLabel, ACTION_KINDS } from './kinds.js';
import { setTipById } from './tooltips.js';
import { countNoun, formatFileList, isStoppedFinalCheck } from './text.js';
import { showErrorDialog } from './dialogs.js';

const STATES = {
  idle: { button: 'Check Updates', blocksPlay: false, tip: 'Check for available updates', label: '', tone: null },
  upToDate: { button: 'Check Updates', blocksPlay: false, tip: 'No update available', label: 'Latest version', tone: 'up-to-date' },
  updatesNeeded: { button: 'Update now', blocksPlay: true, tip: 'New update available', label: 'New patch available', tone: 'updates-needed' },
  restoreNeeded: { button: 'Check Updates', blocksPlay: true, tip: 'Check for available updates', label: 'Missing or damaged files', tone: 'updates-needed' },
  updating: { button: '', blocksPlay: true, tip: '', label: '', tone: 'checking' },
};

const RESULT_TONES = { error: 'error', warning: 'updates-needed', success: 'up-to-date', stopped: 'checking' };

function repairListsPending() {
  return page.quickRepairFiles.length > 0 || page.stockRepairFiles.length > 0 || page.unrestorableFiles.length > 0;
}

export function actionResultLabel(result) {
  const short = shortLabel(result.kind);
  const message = String(result.message ?? '');
  if (result.status === 'error') return `${short} failed`;
  if (result.status === 'stopped') {
    return isStoppedFinalCheck(message) ? `${short}: check stopped` : `${short} stopped`;
  }
  if (message.length <= 42 && !/[\r\n]/.test(message)) return message;
  if (result.status === 'warning') return `${short} needs attention`;
  return ACTION_KINDS[result.kind]?.success ?? `${short} complete`;
}

// What the start-up waits for while it has not read the settings and the folder status yet.
function startupWaitText() {
  if (page.launcherUpdateState === 'checking') return 'Checking for a launcher update…';
  if (page.launcherUpdateRequired) return 'Update the launcher before playing';
  return 'Loading launcher settings…';
}

function playReason(flags) {
  const { action, status, notConfigured } = flags;
  if (action) return action.stopping ? `Stopping ${longLabel(action.kind).toLowerCase()}…` : action.message;
  if (page.startupLoading) return startupWaitText();
  if (!page.settingsLoaded) return 'Launcher settings could not be loaded';
  if (page.launcherUpdateState === 'checking') return 'Checking for a launcher update…';
  if (page.launcherUpdateRequired) return 'Update the launcher before playing';
  if (notConfigured) return 'Select your 5.4.8 game folder';
  if (!status.exists) return 'The selected game folder is missing';
  if (!status.hasClientStructure) return 'This is not a compatible 5.4.8 client';
  if (!status.hasGameExecutable && !status.hasMopData) return 'The 5.4.8 client is not installed';
  if (!status.hasGameExecutable) return `${status.requiredExecutableName} is missing`;
  if (!status.hasMopData) return 'Run Full Repair to restore the build 18414 data';
  if (page.extraFilesPending) return 'Move Files will save extra patch files to _savedData';
  if (page.unrestorableFiles.length) return 'Required client files are unavailable for repair';
  if (page.stockRepairFiles.length) return 'Run Full Repair to restore missing or damaged client files';
  if (page.updateRecordNeedsRepair) return 'Run Quick Repair to recover the installed update record';
  if (flags.state === 'updatesNeeded') return 'Install the available update first';
  if (flags.state === 'restoreNeeded') return 'Repair missing or damaged files';
  return null;
}

function statusLabel(flags) {
  const { action, status, state, notConfigured } = flags;
  if (action) {
    return {
      text: action.stopping ? `Stopping ${shortLabel(action.kind).toLowerCase()}…` : action.message,
      tone: 'checking',
    };
  }
  if (page.lastResult) return { text: actionResultLabel(page.lastResult), tone: RESULT_TONES[page.lastResult.status] ?? null };
  if (state === 'idle') {
    if (page.startupLoading) return { text: startupWaitText(), tone: 'checking' };
    if (notConfigured) return { text: 'Choose a game folder', tone: 'checking' };
    if (!status.exists) return { text: 'Game folder missing', tone: 'error' };
    if (!status.hasClientStructure) return { text: 'Invalid game directory', tone: 'error' };
    if (!status.hasGameExecutable || !status.hasMopData) return { text: 'Ready to install', tone: 'updates-needed' };
  }
  if (state === 'restoreNeeded' && page.extraFilesPending) return { text: 'Extra patch files detected', tone: STATES.restoreNeeded.tone };
  if (state === 'restoreNeeded' && page.updateRecordNeedsRepair) return { text: 'Update record needs Quick Repair', tone: STATES.restoreNeeded.tone };
  return { text: STATES[state].label, tone: STATES[state].tone };
}

// Why a control that needs a usable game folder is disabled.
function folderTip() {
  return page.startupLoading ? startupWaitText() : page.gameStatus.message;
}

function renderMainButton(flags) {
  const { action, state, usable } = flags;
  const button = byId('btn-check-updates');
  showIcon(button, state === 'updating' ? 'stop' : state === 'updatesNeeded' ? 'download' : 'refresh');
  let text;
  let tip;
  if (action) {
    text = action.stopping ? 'Stopping…' : 'Stop';
    tip = action.stopping ? 'Waiting for the current action to stop' : `Stop ${longLabel(action.kind).toLowerCase()}`;
  } else if (page.retryKind) {
    const label = longLabel(page.retryKind);
    text = page.lastResult?.status === 'stopped' ? `Resume ${label}` : `Retry ${label}`;
    tip = `Retry ${label.toLowerCase()}`;
  } else {
    text = STATES[state].button;
    tip = usable ? STATES[state].tip : folderTip();
  }
  setText(button.querySelector('.action-bar-btn-label'), text);
  button.classList.toggle('action-bar-btn--stop', state === 'updating');
  setDisabled(button, action ? action.stopping : !page.settingsLoaded || !usable);
  setTipById('btn-check-updates', tip);
}

function renderRestoreButton(flags) {
  const { action, state, usable } = flags;
  const check = byId('btn-check-updates');
  const restore = byId('btn-restore-files');
  const shown = !action && state === 'restoreNeeded' && (!page.retryKind || page.extraFilesPending);
  setHidden(check, shown);
  check.setAttribute('aria-hidden', shown ? 'true' : 'false');
  setHidden(restore, !shown);
  restore.setAttribute('aria-hidden', shown ? 'false' : 'true');

  let icon = 'download';
  let text = 'Restore Files';
  if (page.extraFilesPending) {
    icon = 'folder-arrow';
    text = 'Move Files';
  } else if (page.stockRepairFiles.length || page.unrestorableFiles.length) {
    text = 'Full Repair';
  } else if (page.updateRecordNeedsRepair) {
    text = 'Quick Repair';
  }
  showIcon(restore, icon);
  setText(restore.querySelector('.action-bar-btn-label'), text);
  setDisabled(restore, !usable);
  let tip = folderTip();
  if (usable) {
    if (page.extraFilesPending) tip = 'Move extra patch files to _savedData';
    else if (page.updateRecordNeedsRepair) tip = 'Recover the installed update record with Quick Repair';
    else tip = 'Restore missing or damaged files';
  }
  setTipById('btn-restore-files', tip);
}

function renderPlay(flags) {
  const { action, state, status, notConfigured, gameRunning, launcherBusy } = flags;
  const play = byId('btn-play');
  let disabled;
  if (action || !page.settingsLoaded || page.startupLoading || launcherBusy || (!notConfigured && page.checkBeforePlay)) {
    disabled = true;
  } else if (notConfigured) {
    disabled = false;
  } else {
    disabled =
      page.extraFilesPending ||
      page.stockRepairFiles.length > 0 ||
      page.unrestorableFiles.length > 0 ||
      state === 'restoreNeeded' ||
      (!gameRunning && (STATES[state].blocksPlay || !clientComplete(status)));
  }
  let reason = playReason(flags);
  if (!action && page.checkBeforePlay && !notConfigured) reason = 'Check game files before playing';

  setDisabled(play, disabled);
  play.classList.toggle('play-btn--configure', notConfigured);
  setText(play.querySelector('.play-btn-label'), notConfigured ? 'CONFIGURE' : 'PLAY');
  const reasonLine = byId('play-disabled-reason');
  let reasonText = '';
  if (disabled) {
    if (action) reasonText = action.stopping ? 'Stopping current action…' : `${shortLabel(action.kind)} in progress`;
    else reasonText = reason || 'Game is not ready to launch';
  }
  setText(reasonLine, reasonText);
  setHidden(reasonLine, !disabled);

  let tip;
  if (notConfigured) tip = 'Choose your World of Warcraft 5.4.8 folder';
  else if (disabled) tip = reason || 'Game is not ready to launch';
  else tip = `Launch ${status.executableName || 'WoW 5.4.8'}`;
  setTipById('btn-play', tip);
}

export function renderMainBar(state = page.barState) {
  const action = page.currentAction;
  if (action && action.surface === 'setup') return;
  let effective = state in STATES ? state : 'idle';
  if (action) effective = 'updating';
  else if (page.extraFilesPending || page.updateRecordNeedsRepair || repairListsPending()) effective = 'restoreNeeded';
  setBarState(effective);

  const status = page.gameStatus;
  const usable = folderUsable(status);
  const flags = {
    action,
    state: effective,
    status,
    usable,
    notConfigured: !status.configured && !page.startupLoading,
    gameRunning: Boolean(status.gameClientRunning) && clientComplete(status),
    launcherBusy: page.launcherUpdateState === 'checking' || page.launcherUpdateRequired,
  };

  renderMainButton(flags);
  renderRestoreButton(flags);
  renderPlay(flags);

  // The box shows the saved preference only once the settings are read; a press before that
  // would save a value the player never saw.
  setDisabled(byId('setting-clear-cache-on-launch-main'), !page.settingsLoaded);

  const addons = byId('btn-open-addons-folder');
  setDisabled(addons, !usable);
  setTipById('btn-open-addons-folder', usable ? 'Open Interface/AddOns folder' : folderTip());

  const label = byId('update-status-label');
  const { text, tone } = statusLabel(flags);
  setText(label, text);
  label.className = tone ? `update-status-label ${tone}` : 'update-status-label';

  const running = Boolean(action);
  for (const id of ['setting-game-directory', 'btn-browse-game-directory', 'btn-quick-repair', 'btn-full-repair']) {
    setDisabled(byId(id), running);
  }
  setDisabled(
    byId('btn-launcher-update'),
    running || ['checking', 'installing', 'ready'].includes(page.launcherUpdateState),
  );
}

const REPORT_SECTIONS = [
  ['retainedMismatches', () => 'Differing stock files were kept; their contents have not been verified against the hosted files:'],
  ['movedExtraFiles', (list) => `Moved ${countNoun(list.length, 'extra file')} into _savedData. Nothing was deleted:`],
  ['notMovedExtraFiles', (list) => `Move Files will save ${countNoun(list.length, 'unexpected DLL/MPQ file')} to _savedData before playing:`],
  ['missingStockFiles', (list, advice) => `Your game is missing ${countNoun(list.length, 'stock 5.4.8 file')}. ${advice}:`],
  [
    'unrestorableStockFiles',
    (list) => `Your game is missing ${countNoun(list.length, 'stock 5.4.8 file')} that the launcher cannot restore. Reinstall your 5.4.8 game:`,
  ],
];

export function showGameFilesReport(result, advice) {
  if (!result) return;
  const paragraphs = [];
  if (result.repairNotice) paragraphs.push(String(result.repairNotice));
  for (const [key, heading] of REPORT_SECTIONS) {
    const list = Array.isArray(result[key]) ? result[key] : [];
    if (list.length) paragraphs.push(`${heading(list, advice)}\n${formatFileList(list)}`);
  }
  if (paragraphs.length) showErrorDialog(paragraphs.join('\n\n'), 'Game files');
}
