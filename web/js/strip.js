// The progress strip above the action bar and the current-file box inside it, fed by the back
// end's progress events of the running action's own command.
import { listen } from './bridge.js';
import { page } from './state.js';
import { byId, setText, setHidden } from './dom.js';
import { shortLabel } from './kinds.js';
import { formatBytes, formatRate, clampPercent } from './text.js';
import { setActionPhase, isSetupDialogOpen, ACTION_FINISHED, ACTION_STOPPING } from './actions.js';
import { subscribe } from './signals.js';

const SHOW_DELAY_MS = 1000;
const STALL_MS = 8000;
const WINDOW_MS = 10000;
const MIN_SPAN_MS = 2000;
// The back end sends a speed only with bytes, so through a stall its last figure would stand as
// if data still came; after this long without a new byte the speed line says it waits instead.
const SPEED_STALL_MS = 5000;

const visibility = { action: null, shown: false, timer: null, generation: 0 };
let lastByteProgress = null;
let verifyingTransfer = null;
let tracker = null;
let shownTracker = null;
let redrawTimer = null;
let byteWatch = null;
let speedShownFor = null;

const MODE_TEXT = {
  download: { prefix: '', speed: '', stalled: 'Waiting for data…', preparing: 'Preparing download…', verb: 'Downloading', overall: 'Overall download', current: 'Current file download' },
  copy: { prefix: 'Copied: ', speed: 'Copy: ', stalled: 'Copy: waiting…', preparing: 'Preparing copy…', verb: 'Copying', overall: 'Overall copy', current: 'Current file copy' },
  verify: { prefix: 'Checked: ', speed: 'Read: ', stalled: 'Read: waiting…', preparing: 'Preparing verification…', verb: 'Checking', overall: 'Overall verification', current: 'Current file verification' },
};

const ACTIVITY = {
  inspecting: { words: 'checking files', title: 'Inspecting files…', verb: 'checked' },
  moving: { words: 'moving files', title: 'Moving extra files…', verb: 'moved' },
  deleting: { words: 'deleting files', title: 'Deleting extra files…', verb: 'deleted' },
  preparing: { words: 'preparing files', title: 'Preparing files…', verb: 'processed' },
  'clearing-cache': { words: 'clearing cache', title: 'Clearing cache…', verb: 'removed' },
  'saving-copy': { words: 'saving copied file', title: 'Saving copied file…', verb: 'saved' },
  'publishing-copy': { words: 'installing copied file', title: 'Installing copied file…', verb: 'installed' },
};
const OTHER_ACTIVITY = { words: 'working', title: 'Working…', verb: 'processed' };

const STAGES = {
  connecting: { word: 'connecting', text: 'Connecting to download server…' },
  downloading: { word: 'downloading', text: 'Starting download…' },
  saving: { word: 'saving', text: 'Saving downloaded file…' },
  verifying: { word: 'verifying', text: 'Verifying downloaded file…' },
  publishing: { word: 'installing', text: 'Installing verified file…' },
  retrying: { word: 'retrying', text: 'Waiting to retry download…' },
  finishing: { word: 'finishing', text: 'Finishing update…' },
};

function stripMode(action = page.currentAction) {
  const phase = action?.phase;
  if (phase === 'copying' || phase === 'saving-copy' || phase === 'publishing-copy') return 'copy';
  if (phase === 'verifying-copy') return 'verify';
  return 'download';
}

function stripApplies(action = page.currentAction) {
  return Boolean(action) && action === page.currentAction && action.surface === 'main' && action.kind !== 'updateCheck' && !isSetupDialogOpen();
}

function applyVisibility() {
  const shown = visibility.shown;
  setHidden(byId('download-overall-strip'), !shown);
  setHidden(byId('download-progress'), !shown);
}

function resetStrip() {
  stopByteWatch();
  clearTimeout(visibility.timer);
  visibility.timer = null;
  visibility.generation += 1;
  visibility.action = null;
  visibility.shown = false;
  applyVisibility();
  clearEstimate();
  for (const id of ['download-overall-fill', 'download-current-fill']) {
    byId(id).classList.remove('progress-fill--indeterminate');
  }
}

export function requestStrip(show) {
  const action = page.currentAction;
  if (!show || !stripApplies(action)) {
    resetStrip();
    return;
  }
  if (visibility.action === action) {
    applyVisibility();
    return;
  }
  resetStrip();
  visibility.action = action;
  const generation = visibility.generation;
  visibility.timer = setTimeout(() => {
    if (generation !== visibility.generation) return;
    visibility.timer = null;
    if (page.currentAction === action && stripApplies(action)) {
      visibility.shown = true;
      applyVisibility();
    } else {
      resetStrip();
    }
  }, SHOW_DELAY_MS);
}

export function setFill(fill, percent, determinate, label) {
  // A change of look (indeterminate to determinate or back) and a falling bar jump at once;
  // only a rising determinate bar animates.
  const wasIndeterminate = fill.classList.contains('progress-fill--indeterminate');
  const changesLook = wasIndeterminate === Boolean(determinate);
  const previous = Number(fill.dataset.percent ?? 0);
  const instant = changesLook || (determinate && percent < previous);
  if (instant) fill.classList.add('progress-fill--instant');
  if (determinate) {
    fill.classList.remove('progress-fill--indeterminate');
    fill.style.width = `${percent}%`;
    fill.dataset.percent = String(percent);
    fill.setAttribute('aria-valuenow', String(Math.round(percent)));
  } else {
    fill.classList.add('progress-fill--indeterminate');
    fill.style.width = '35%';
    fill.dataset.percent = '0';
    fill.removeAttribute('aria-valuenow');
  }
  fill.setAttribute('role', 'progressbar');
  fill.setAttribute('aria-label', label);
  fill.setAttribute('aria-valuemin', '0');
  fill.setAttribute('aria-valuemax', '100');
  if (instant) {
    void fill.offsetWidth;
    fill.classList.remove('progress-fill--instant');
  }
}

function percentText(percent) {
  return percent == null ? '—' : `${Math.round(percent)}%`;
}

function trackerMatches(candidate, action, mode, total) {
  return (
    Boolean(candidate) &&
    candidate.action === action &&
    candidate.operationId === action?.commandId &&
    candidate.mode === mode &&
    candidate.total === total
  );
}

function byteProgressView(progress, mode) {
  const text = MODE_TEXT[mode] ?? MODE_TEXT.download;
  const done = Number(progress.totalBytesDownloaded) || 0;
  const total = Number(progress.totalBytesToDownload) || 0;
  const listKnown = Number(progress.totalFiles) > 0;
  let overallPercent = null;
  if (listKnown) overallPercent = clampPercent(total > 0 ? (done / total) * 100 : progress.overallPercent);
  const currentKnown = listKnown && Boolean(progress.currentFilePath) && progress.currentFileTotal != null;
  const currentBytes = Number(progress.currentFileBytes) || 0;
  const currentTotal = Number(progress.currentFileTotal) || 0;
  const action = page.currentAction;
  const watch = watchOf(mode);
  return {
    size: listKnown ? `${text.prefix}${formatBytes(done)} / ${formatBytes(total)}` : text.preparing,
    speed: watch?.stalled ? text.stalled : `${text.speed}${formatRate(progress.speedBytesPerSec)}`,
    speedWatch: watch,
    overallText: listKnown ? `${text.verb} file ${progress.currentFileIndex} of ${progress.totalFiles}` : 'Preparing file list…',
    overallPercent,
    currentPath: progress.currentFilePath || text.preparing,
    currentSize: currentKnown ? `${formatBytes(currentBytes)} / ${formatBytes(currentTotal)}` : '—',
    currentPercent: currentKnown ? (currentTotal === 0 ? 100 : clampPercent((currentBytes / currentTotal) * 100)) : null,
    overallLabel: text.overall,
    currentLabel: text.current,
    estimate: trackerMatches(tracker, action, mode, progress.totalBytesToDownload) ? tracker : null,
  };
}

function estimateVisible(candidate) {
  const action = page.currentAction;
  return (
    Boolean(candidate) &&
    candidate.action === action &&
    candidate.operationId === action.commandId &&
    stripApplies(action) &&
    !action.stopping
  );
}

function drawEstimate(candidate) {
  const element = byId('download-time-text');
  if (estimateVisible(candidate)) {
    shownTracker = candidate;
    setText(element, estimateText(candidate));
    setHidden(element, false);
  } else {
    shownTracker = null;
    setText(element, '');
    setHidden(element, true);
  }
}

function renderStrip(view) {
  if (!stripApplies()) return;
  speedShownFor = view.speedWatch ?? null;
  drawEstimate(view.estimate);
  setText(byId('download-size-text'), view.size);
  setText(byId('download-speed-text'), view.speed);
  setText(byId('download-overall-text'), view.overallText);
  setText(byId('download-overall-percent'), percentText(view.overallPercent));
  const path = byId('download-current-path');
  setText(path, view.currentPath);
  path.title = view.currentPath;
  const size = byId('download-current-size');
  setText(size, view.currentSize);
  size.title = view.currentSize;
  const percent = byId('download-current-percent');
  setText(percent, percentText(view.currentPercent));
  setFill(byId('download-overall-fill'), view.overallPercent, view.overallPercent != null, view.overallLabel);
  setFill(byId('download-current-fill'), view.currentPercent, view.currentPercent != null, view.currentLabel);
}

export function renderByteProgress(progress, mode = stripMode()) {
  renderStrip(byteProgressView(progress, mode));
}

function stopByteWatch() {
  if (byteWatch) clearTimeout(byteWatch.timer);
  byteWatch = null;
  speedShownFor = null;
}

// The watch of the running command's bytes counted under this key, when there is one.
function watchOf(key) {
  const action = page.currentAction;
  const watch = byteWatch;
  return watch && watch.action === action && watch.operationId === action?.commandId && watch.key === key ? watch : null;
}

// Notes the bytes a report tells; only a new count starts the wait again, as a report of bytes
// already told (a new file's first line, a stage) brings no data.
function watchBytes(key, bytes, stalledText) {
  const value = Number(bytes);
  const done = Number.isFinite(value) ? value : 0;
  const current = watchOf(key);
  if (current && current.bytes === done) return;
  stopByteWatch();
  const action = page.currentAction;
  const watch = { action, operationId: action.commandId, key, bytes: done, stalled: false, timer: null };
  watch.timer = setTimeout(() => {
    watch.timer = null;
    if (byteWatch !== watch) return;
    watch.stalled = true;
    if (speedShownFor === watch && stripApplies()) setText(byId('download-speed-text'), stalledText);
  }, SPEED_STALL_MS);
  byteWatch = watch;
}

function clearEstimate() {
  tracker = null;
  clearTimeout(redrawTimer);
  redrawTimer = null;
  drawEstimate(null);
}

function estimateText(candidate, now = performance.now()) {
  if (candidate.lastBytes >= candidate.total) return 'Finishing…';
  const first = candidate.samples[0];
  const last = candidate.samples[candidate.samples.length - 1];
  if (now - candidate.lastAdvanceAt >= STALL_MS || last.at - first.at < MIN_SPAN_MS || last.bytes <= first.bytes) {
    return 'Time remaining: Calculating…';
  }
  const rate = (last.bytes - first.bytes) / ((last.at - first.at) / 1000);
  const seconds = Math.max(1, Math.ceil((candidate.total - candidate.lastBytes) / rate));
  if (seconds < 60) return `Time remaining: ~${seconds}s`;
  if (seconds < 3600) return `Time remaining: ~${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  const minutes = Math.ceil(seconds / 60);
  return `Time remaining: ~${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

function feedEstimate(progress, mode) {
  const action = page.currentAction;
  const total = progress.totalBytesToDownload;
  const doneRaw = progress.totalBytesDownloaded;
  if (
    !action ||
    !action.commandId ||
    action.stopping ||
    !stripApplies(action) ||
    typeof total !== 'number' ||
    !Number.isFinite(total) ||
    total <= 0 ||
    typeof doneRaw !== 'number' ||
    !Number.isFinite(doneRaw)
  ) {
    clearEstimate();
    return;
  }
  const done = Math.min(total, Math.max(0, doneRaw));
  const now = performance.now();
  let current = tracker;
  let advanced = false;
  if (!current || current.action !== action || current.operationId !== action.commandId || current.mode !== mode || current.total !== total || done < current.lastBytes) {
    current = {
      action,
      operationId: action.commandId,
      mode,
      total,
      lastBytes: done,
      lastFilePath: progress.currentFilePath,
      measuredBytes: 0,
      lastAdvanceAt: now,
      samples: [{ at: now, bytes: 0 }],
    };
    tracker = current;
    advanced = true;
  } else if (done > current.lastBytes) {
    let growth = done - current.lastBytes;
    if (mode === 'download' && progress.currentFilePath !== current.lastFilePath) {
      growth -= Number(progress.currentFileBytes) || 0;
    }
    current.measuredBytes += Math.max(0, growth);
    if (now - current.lastAdvanceAt >= STALL_MS) {
      current.samples = [{ at: now, bytes: current.measuredBytes }];
    } else {
      const last = current.samples[current.samples.length - 1];
      if (last.at === now) last.bytes = current.measuredBytes;
      else current.samples.push({ at: now, bytes: current.measuredBytes });
    }
    while (current.samples.length >= 2 && now - current.samples[1].at >= WINDOW_MS) current.samples.shift();
    current.lastAdvanceAt = now;
    advanced = true;
  }
  current.lastBytes = done;
  current.lastFilePath = progress.currentFilePath;
  if (advanced) {
    clearTimeout(redrawTimer);
    redrawTimer = null;
    if (done < total) {
      const watched = current;
      redrawTimer = setTimeout(() => {
        redrawTimer = null;
        if (tracker === watched && shownTracker === watched && page.currentAction === watched.action && watched.action.commandId === watched.operationId) {
          drawEstimate(watched);
        }
      }, STALL_MS);
    }
  }
}

export function zeroProgress(totalFiles = 0, totalBytes = 0) {
  return {
    currentFileIndex: 0,
    totalFiles,
    currentFilePath: '',
    currentFileBytes: 0,
    currentFileTotal: null,
    overallPercent: 0,
    totalBytesToDownload: totalBytes,
    totalBytesDownloaded: 0,
    speedBytesPerSec: 0,
  };
}

export function resetStripFor(mode) {
  lastByteProgress = null;
  verifyingTransfer = null;
  stopByteWatch();
  clearEstimate();
  if (stripApplies()) {
    requestStrip(true);
    renderByteProgress(zeroProgress(), mode);
  } else {
    requestStrip(false);
  }
}

// Byte progress of the running command, when one was stored (optionally only in one mode).
function storedProgress(mode = null) {
  const action = page.currentAction;
  if (!lastByteProgress || !action || lastByteProgress.action !== action || lastByteProgress.commandId !== action.commandId) return null;
  if (mode && lastByteProgress.mode !== mode) return null;
  return lastByteProgress;
}

// The stored byte view with its current-file part turned into an activity line.
function renderStoredWithActivity(stored, path, sizeText) {
  const view = byteProgressView(stored.progress, stored.mode);
  view.speed = '';
  view.speedWatch = null;
  view.currentPath = path || view.currentPath;
  view.currentSize = sizeText;
  view.currentPercent = null;
  view.currentLabel = 'Current file activity';
  renderStrip(view);
}

function activityView(payload, text) {
  if (!stripApplies()) {
    requestStrip(false);
    return;
  }
  const info = ACTIVITY[payload.phase] ?? OTHER_ACTIVITY;
  const stored = storedProgress('copy');
  if ((payload.phase === 'saving-copy' || payload.phase === 'publishing-copy') && stored) {
    renderStoredWithActivity(stored, payload.currentFilePath, text || info.title);
    return;
  }
  clearEstimate();
  requestStrip(true);
  const noun = payload.phase === 'clearing-cache' ? 'items' : 'files';
  const processed = Number(payload.processedFiles) || 0;
  let counts;
  let percent = null;
  if (typeof payload.totalFiles === 'number') {
    counts = `${processed} of ${payload.totalFiles} ${noun} ${info.verb}`;
    percent = payload.totalFiles === 0 ? 100 : clampPercent((processed / payload.totalFiles) * 100);
  } else {
    counts = processed > 0 ? `${processed} ${noun} ${info.verb}` : 'Working…';
  }
  renderStrip({
    size: text || info.title,
    speed: '',
    overallText: counts,
    overallPercent: percent,
    currentPath: payload.currentFilePath || 'Please wait…',
    currentSize: '',
    currentPercent: null,
    overallLabel: info.title,
    currentLabel: 'Current file activity',
    estimate: null,
  });
}

export function showActivityPlaceholder(phase, text = '') {
  activityView({ phase, currentFilePath: '', processedFiles: 0, totalFiles: null }, text);
}

function counts(payload) {
  const action = page.currentAction;
  return Boolean(action) && Boolean(payload) && action.commandId != null && payload.operationId === action.commandId && stripApplies(action);
}

function onDownloadProgress(payload) {
  if (!counts(payload)) return;
  const mode = stripMode();
  lastByteProgress = { progress: payload, mode, action: page.currentAction, commandId: page.currentAction.commandId };
  requestStrip(true);
  watchBytes(mode, payload.totalBytesDownloaded, MODE_TEXT[mode].stalled);
  feedEstimate(payload, mode);
  renderByteProgress(payload, mode);
}

function onVerificationProgress(payload) {
  if (!counts(payload)) return;
  const action = page.currentAction;
  if (!action.stopping && action.phase !== 'verifying') {
    setActionPhase('verifying', `${shortLabel(action.kind)}: verifying files…`);
  }
  requestStrip(true);
  const stored = storedProgress('download');
  if (
    stored &&
    verifyingTransfer &&
    verifyingTransfer.operationId === payload.operationId &&
    verifyingTransfer.filePath === payload.currentFilePath
  ) {
    const key = `verify:${payload.currentFilePath}`;
    watchBytes(key, payload.currentFileBytes, MODE_TEXT.verify.stalled);
    const view = byteProgressView(stored.progress, 'download');
    const bytes = Number(payload.currentFileBytes) || 0;
    const total = Number(payload.currentFileTotal) || 0;
    const watch = watchOf(key);
    view.speed = watch?.stalled ? MODE_TEXT.verify.stalled : `Read: ${formatRate(payload.speedBytesPerSec)}`;
    view.speedWatch = watch;
    view.currentPath = payload.currentFilePath;
    view.currentSize = `Checked: ${formatBytes(bytes)} / ${formatBytes(total)}`;
    view.currentPercent = total === 0 ? 100 : clampPercent((bytes / total) * 100);
    view.currentLabel = 'Current file verification';
    renderStrip(view);
    return;
  }
  const asBytes = {
    ...payload,
    totalBytesDownloaded: payload.totalBytesVerified,
    totalBytesToDownload: payload.totalBytesToVerify,
  };
  watchBytes('verify', asBytes.totalBytesDownloaded, MODE_TEXT.verify.stalled);
  feedEstimate(asBytes, 'verify');
  renderByteProgress(asBytes, 'verify');
}

function onOperationProgress(payload) {
  if (!counts(payload)) return;
  const info = ACTIVITY[payload.phase] ?? OTHER_ACTIVITY;
  setActionPhase(payload.phase, `${shortLabel(page.currentAction.kind)}: ${info.words}…`);
  activityView(payload, '');
}

function onTransferPhase(payload) {
  if (!counts(payload)) return;
  const action = page.currentAction;
  const stage = STAGES[payload.phase] ?? { word: payload.phase, text: 'Working…' };
  verifyingTransfer = payload.phase === 'verifying' ? { operationId: payload.operationId, filePath: payload.filePath } : null;
  const message =
    payload.phase === 'downloading' && action.kind === 'setupNew' ? 'Client Downloading...' : `${shortLabel(action.kind)}: ${stage.word}…`;
  setActionPhase(payload.phase, message);
  requestStrip(true);
  const stored = storedProgress();
  if (payload.phase === 'downloading' && stored && stored.progress.currentFilePath === payload.filePath) {
    renderByteProgress(stored.progress, stored.mode);
  } else if (stored) {
    renderStoredWithActivity(stored, payload.filePath, stage.text);
  } else {
    showActivityPlaceholder('preparing', stage.text);
  }
  if (payload.filePath) {
    const path = byId('download-current-path');
    setText(path, payload.filePath);
    path.title = payload.filePath;
  }
}

function setupText(phase, kind) {
  switch (phase) {
    case 'stock':
      if (kind === 'setupNew') return 'Client Downloading...';
      return kind === 'setupClone' ? 'Downloading missing clone files…' : 'Repairing stock client files…';
    case 'updates':
      return kind === 'setupNew' ? 'Client Downloading...' : 'Installing Velmoran updates…';
    case 'copying':
      return 'Copying client files…';
    case 'verifying-copy':
      return 'Checking completed clone files…';
    case 'verifying':
      return 'Verifying installed client files…';
    default:
      return 'Checking client files…';
  }
}

function onSetupPhase(payload) {
  if (!counts(payload)) return;
  setActionPhase(payload.phase, setupText(payload.phase, page.currentAction.kind));
  if (payload.phase === 'copying') {
    const stored = storedProgress('copy');
    if (stored) renderByteProgress(stored.progress, 'copy');
    else resetStripFor('copy');
  } else if (payload.phase === 'verifying-copy' || payload.phase === 'verifying') {
    resetStripFor('verify');
  } else {
    resetStripFor('download');
  }
}

export function subscribeProgressEvents() {
  const table = [
    ['download-progress', onDownloadProgress, 'Could not subscribe to download progress:'],
    ['verification-progress', onVerificationProgress, 'Could not subscribe to verification progress:'],
    ['operation-progress', onOperationProgress, 'Could not subscribe to operation activity:'],
    ['transfer-phase', onTransferPhase, 'Could not subscribe to transfer stages:'],
    ['setup-phase', onSetupPhase, 'Could not subscribe to setup progress:'],
  ];
  for (const [event, handler, failure] of table) {
    try {
      listen(event, handler);
    } catch (error) {
      console.error(failure, error);
    }
  }
  subscribe(ACTION_FINISHED, resetStrip);
  subscribe(ACTION_STOPPING, clearEstimate);
}
