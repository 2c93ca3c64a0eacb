// The main bar's game-file flows: the update check, the patch update, the shared download step
// and the move of unexpected patch files, with the rules that turn results into page state.
import { page, folderUsable, deriveCheckedState, takeUpdateCheck, takeRepairCheck, takeExtrasResolution, offerRetry } from './state.js';
import { byId } from './dom.js';
import { countNoun, errorText, isCancellation, STOPPED_FINAL_CHECK } from './text.js';
import { longLabel, GAME_FILES_ADVICE } from './kinds.js';
import { beginAction, setActionPhase, runActionCommand, finishAction, failAction, stopAction } from './actions.js';
import { renderMainBar, showGameFilesReport } from './mainbar.js';
import { requestStrip, renderByteProgress, showActivityPlaceholder, zeroProgress } from './strip.js';
import { refreshGameDirectoryStatus } from './page-state.js';
import { showErrorDialog } from './dialogs.js';

// Quick and Full Repair belong to the settings dialog above these flows; the page hands them in
// when it binds the main bar, whose buttons also start them.
let runRepair = null;

const list = (value) => (Array.isArray(value) ? value : []);

export function deriveUpdateState() {
  renderMainBar(deriveCheckedState());
}

function applyUpdateCheckResult(result) {
  renderMainBar(takeUpdateCheck(result));
}

export function applyRepairResult(result, mode) {
  renderMainBar(takeRepairCheck(result, mode));
}

export function gameFilesSummary() {
  if (page.extraFilesPending) return 'Extra patch files detected';
  if (page.unrestorableFiles.length) return 'Required client files are unavailable for repair';
  if (page.stockRepairFiles.length) return 'Stock client files are missing or damaged. Run Full Repair.';
  if (page.updateRecordNeedsRepair) return 'Update record needs Quick Repair';
  if (page.quickRepairFiles.length) return 'Missing or damaged Velmoran files detected';
  if (page.patchAvailable) return 'New patch available';
  return 'Game is up to date';
}

export async function requestUpdateCheck() {
  setActionPhase('checking', 'Checking for updates…');
  const result = await runActionCommand('check_for_updates');
  applyUpdateCheckResult(result);
  return result;
}

export async function runUpdateCheck() {
  if (page.currentAction || !page.settingsLoaded || !folderUsable()) return null;
  const action = beginAction('updateCheck');
  if (!action) return null;
  let result;
  try {
    await refreshGameDirectoryStatus();
    result = await requestUpdateCheck();
  } catch (error) {
    failAction(action, error);
    return null;
  }
  finishAction(action, page.checkedState === 'upToDate' ? 'success' : 'warning', gameFilesSummary());
  if (!page.updateRecordNeedsRepair) showGameFilesReport(result, GAME_FILES_ADVICE);
  return result;
}

export async function downloadGameFiles(files, message, updateVersion = null) {
  const withVersion = typeof updateVersion === 'string' && updateVersion !== '';
  if (files.length === 0 && !withVersion) return null;
  if (files.length) setActionPhase('downloading', message);
  else setActionPhase('applying', 'Applying Velmoran patch update…');
  if (files.length) {
    requestStrip(true);
    const totalBytes = files.reduce((sum, file) => sum + (Number(file.size) || 0), 0);
    renderByteProgress(zeroProgress(files.length, totalBytes));
  }
  const args = { filesToDownload: files, speedLimitMbps: page.currentSettings.downloadSpeedLimitMbps };
  if (withVersion) args.updateVersion = updateVersion;
  const result = await runActionCommand('download_updates', { args });
  requestStrip(false);
  return result;
}

async function runPatchUpdate(kind = 'patchUpdate') {
  if (page.currentAction || !folderUsable()) return;
  const action = beginAction(kind);
  if (!action) return;
  const label = longLabel(kind);
  let download;
  try {
    const result = await requestUpdateCheck();
    if (page.extraFilesPending || page.updateRecordNeedsRepair || page.stockRepairFiles.length || page.unrestorableFiles.length) {
      finishAction(action, 'warning', gameFilesSummary());
      showGameFilesReport(result, GAME_FILES_ADVICE);
      return;
    }
    download = await downloadGameFiles([...page.pendingDownloads], 'Downloading Velmoran patch update…', result.updateVersion);
  } catch (error) {
    failAction(action, error);
    return;
  }
  try {
    await refreshGameDirectoryStatus();
    const recheck = await requestUpdateCheck();
    const location = download?.savedFilesLocation;
    const note = location ? `Retired patch files were saved to: ${location}` : null;
    let message = page.checkedState === 'upToDate' ? 'Patch update installed' : `${label} finished. ${gameFilesSummary()}`;
    if (note) message += `. ${note}`;
    finishAction(action, page.checkedState === 'upToDate' ? 'success' : 'warning', message);
    const notices = [recheck.repairNotice, note].filter((text) => typeof text === 'string' && text !== '');
    showGameFilesReport({ ...recheck, repairNotice: notices.length ? notices.join('\n\n') : null }, GAME_FILES_ADVICE);
  } catch (error) {
    const cancelled = isCancellation(error);
    finishAction(
      action,
      cancelled ? 'stopped' : 'warning',
      `${label} downloaded. ${cancelled ? STOPPED_FINAL_CHECK.update : `Final update check failed: ${errorText(error)}`}`,
    );
    offerRetry(action.kind);
    renderMainBar(page.checkedState);
  }
}

export function extrasResolutionSummary(resolution) {
  const move = resolution.action === 'move';
  const what = move ? 'Extra file move' : 'Extra file deletion';
  const verb = move ? 'Moved' : 'Deleted';
  const done = countNoun(list(resolution.completedFiles).length, 'extra file');
  const to = move && resolution.destination != null ? ` to ${resolution.destination}` : '';
  const remaining = list(resolution.remainingFiles);
  const left = countNoun(remaining.length, 'extra file');
  const failed = list(resolution.failedFiles);
  if (resolution.cancelled === true) {
    return { status: 'stopped', message: `${what} stopped. ${verb} ${done}${to}. ${left} remain.` };
  }
  if (failed.length === 0 && remaining.length === 0 && !resolution.inspectionError) {
    if (move) return { status: 'success', message: `Extra files resolved. Saved files moved to: ${resolution.destination ?? '_savedData'}` };
    return { status: 'success', message: `Deleted ${done}` };
  }
  let message = `${verb} ${done}${to}. `;
  message += failed.map((file) => `Could not ${move ? 'move' : 'delete'} ${file.path}: ${file.error}`).join('; ');
  if (resolution.inspectionError) message += ` Could not recheck the installation: ${resolution.inspectionError}`;
  else if (remaining.length) message += ` ${left} remain.`;
  return { status: 'warning', message };
}

async function moveExtraFilesFromMainBar() {
  if (page.currentAction) return;
  if (!page.extraFilesPending) {
    runRepair(page.stockRepairFiles.length || page.unrestorableFiles.length ? 'full' : 'quick');
    return;
  }
  if (!page.gameStatus.path) return;
  const rememberedRetry = page.retryKind;
  const action = beginAction('moveExtras');
  if (!action) return;
  setActionPhase('moving', 'Moving extra patch files to _savedData…');
  showActivityPlaceholder('moving');
  let resolution;
  try {
    resolution = await runActionCommand('resolve_setup_extras', { gameDirectory: action.source, action: 'move' });
  } catch (error) {
    failAction(action, error);
    return;
  }
  takeExtrasResolution(resolution);
  const summary = extrasResolutionSummary(resolution);
  if (resolution.inspection && list(resolution.failedFiles).length === 0 && resolution.cancelled !== true) {
    try {
      await requestUpdateCheck();
    } catch (error) {
      const cancelled = isCancellation(error);
      finishAction(
        action,
        cancelled ? 'stopped' : 'warning',
        `${summary.message} ${cancelled ? STOPPED_FINAL_CHECK.recheck : `Could not verify the installation: ${errorText(error)}`}`,
      );
      offerRetry('updateCheck');
      renderMainBar(page.checkedState);
      return;
    }
  }
  finishAction(action, summary.status, summary.message);
  if (rememberedRetry && page.checkedState !== 'upToDate') {
    offerRetry(rememberedRetry);
    renderMainBar(page.checkedState);
  }
  if (summary.status === 'warning') showErrorDialog(summary.message, 'Extra file move incomplete');
}

function pressCheckButton() {
  if (page.currentAction) stopAction();
  else if (page.retryKind === 'quickRepair') runRepair('quick');
  else if (page.retryKind === 'fullRepair') runRepair('full');
  else if (page.retryKind === 'patchUpdate') runPatchUpdate('patchUpdate');
  else if (page.barState === 'updatesNeeded') runPatchUpdate();
  else runUpdateCheck();
}

export function bindMainBar(repair) {
  if (typeof repair !== 'function') throw new TypeError('The main bar needs the repair to start');
  runRepair = repair;
  byId('btn-check-updates').addEventListener('click', pressCheckButton);
  byId('btn-restore-files').addEventListener('click', moveExtraFilesFromMainBar);
  renderMainBar('idle');
}
