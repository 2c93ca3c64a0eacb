// The action model: at most one long back-end job at a time, mirroring the back end's
// one-operation rule, each command of it sent with a fresh operation id.
import { cancelledFailure, invoke } from './bridge.js';
import {
  page,
  launcherUpdateBlocksActions,
  startAction,
  endAction,
  describeAction,
  setActionCommand,
  setActionStopping,
} from './state.js';
import { errorText, isCancellation, randomUuid } from './text.js';
import { longLabel, shortLabel, SETUP_ONLY_KINDS, SETUP_WHEN_OPEN_KINDS, RETRYABLE_KINDS } from './kinds.js';
import { renderMainBar } from './mainbar.js';
import { showErrorDialog } from './dialogs.js';
import { send } from './signals.js';

// Signals to the views above: the action ended, its stop was asked for, and its stop state
// changed (asked for, or refused by the back end).
export const ACTION_FINISHED = 'action-finished';
export const ACTION_STOPPING = 'action-stopping';
export const STOP_STATE_CHANGED = 'action-stop-state-changed';

// The setup dialog lies above the action model; it tells whether it is open, because an extra
// file action started while it shows belongs to it.
let setupDialogShown = () => false;

export function followSetupDialog(isOpen) {
  setupDialogShown = isOpen;
}

export function isSetupDialogOpen() {
  return setupDialogShown();
}

function surfaceOf(kind) {
  if (SETUP_ONLY_KINDS.has(kind)) return 'setup';
  if (SETUP_WHEN_OPEN_KINDS.has(kind)) return isSetupDialogOpen() ? 'setup' : 'main';
  return 'main';
}

export function beginAction(kind, source = page.gameStatus.path, destination = null) {
  if (page.currentAction || launcherUpdateBlocksActions()) return null;
  const action = {
    kind,
    surface: surfaceOf(kind),
    source: source ?? null,
    destination: destination ?? null,
    phase: 'preparing',
    commandId: null,
    stopping: false,
    message: `${shortLabel(kind)} in progress…`,
  };
  startAction(action);
  renderMainBar(page.checkedState);
  return action;
}

export function setActionPhase(phase, message) {
  const action = page.currentAction;
  if (!action) return;
  describeAction(action, phase, message);
  renderMainBar(page.barState);
}

export async function runActionCommand(command, args = {}) {
  const action = page.currentAction;
  if (!action) throw new Error('No launcher action is active.');
  if (action.stopping) throw cancelledFailure();
  const commandId = randomUuid();
  setActionCommand(action, commandId);
  renderMainBar(page.barState);
  try {
    return await invoke(command, { ...args, operationId: commandId });
  } finally {
    if (page.currentAction === action && action.commandId === commandId) setActionCommand(action, null);
  }
}

export function finishAction(action, status, message) {
  if (!action || action !== page.currentAction) return;
  const retryable = (status === 'error' || status === 'stopped') && RETRYABLE_KINDS.has(action.kind);
  endAction(action, status, message, retryable ? action.kind : null);
  send(ACTION_FINISHED);
  renderMainBar(page.checkedState);
}

export function failAction(action, error, showDialog = true) {
  const label = longLabel(action.kind);
  const stopped = isCancellation(error);
  const message = stopped ? `${label} stopped` : `${label} failed: ${errorText(error)}`;
  finishAction(action, stopped ? 'stopped' : 'error', message);
  if (!stopped && showDialog) showErrorDialog(message, `${label} failed`);
  return message;
}

export function stopAction() {
  const action = page.currentAction;
  if (!action || action.stopping) return;
  setActionStopping(action, true);
  send(ACTION_STOPPING);
  renderMainBar(page.barState);
  send(STOP_STATE_CHANGED);
  if (!action.commandId) return;
  invoke('cancel_download', { operationId: action.commandId }).catch((error) => {
    if (page.currentAction !== action) return;
    setActionStopping(action, false);
    showErrorDialog(`Could not stop ${longLabel(action.kind).toLowerCase()}: ${errorText(error)}`, 'Could not stop action');
    renderMainBar(page.barState);
    send(STOP_STATE_CHANGED);
  });
}
