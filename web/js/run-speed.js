// The speed the progress strip shows: the average since the running command began moving bytes
// in its current mode, every pause (retry waits, checks between files, a stall) included, so it
// reads what the player gets. A download never reads above the limit it was started with: the
// transfer keeps to the limit over its run, and a burst that catches up after a slow connection
// is no speed of its own.
import { page } from './state.js';

const MIB = 1048576;
const MAX_LIMIT_MBPS = 10000;

let run = null;

function belongsToCurrent(candidate, mode) {
  const action = page.currentAction;
  return Boolean(candidate) && Boolean(action) && candidate.action === action && candidate.operationId === action.commandId && candidate.mode === mode;
}

function limitBytesPerSecond(mode) {
  const limit = Number(page.currentSettings.downloadSpeedLimitMbps);
  if (mode !== 'download' || !Number.isFinite(limit) || limit <= 0) return null;
  return Math.min(limit, MAX_LIMIT_MBPS) * MIB;
}

export function resetRunSpeed() {
  run = null;
}

// Counts a byte progress of the running command. Bytes a file already had when it came up are
// not counted, nor is a file that starts again from zero.
export function feedRunSpeed(progress, mode) {
  const action = page.currentAction;
  const done = progress.totalBytesDownloaded;
  if (!action || !action.commandId || typeof done !== 'number' || !Number.isFinite(done)) return;
  if (!belongsToCurrent(run, mode)) {
    run = {
      action,
      operationId: action.commandId,
      mode,
      startedAt: performance.now(),
      bytes: 0,
      lastDone: done,
      lastFilePath: progress.currentFilePath,
      limit: limitBytesPerSecond(mode),
    };
    return;
  }
  let growth = done - run.lastDone;
  if (mode === 'download' && progress.currentFilePath !== run.lastFilePath) growth -= Number(progress.currentFileBytes) || 0;
  run.bytes += Math.max(0, growth);
  run.lastDone = done;
  run.lastFilePath = progress.currentFilePath;
}

// Bytes per second, or null while nothing has been measured for the running command yet.
export function runSpeed(mode) {
  if (!belongsToCurrent(run, mode)) return null;
  const seconds = (performance.now() - run.startedAt) / 1000;
  if (!(seconds > 0) || !(run.bytes > 0)) return null;
  const average = run.bytes / seconds;
  return run.limit == null ? average : Math.min(average, run.limit);
}
