// The page's only way to reach the back end and the window shell.
//
// A call is posted as JSON {id, cmd, args} to the shell's script message handler; the shell answers
// it later through window.__velmoran.answer(id, ok, value, kind) and delivers back-end events
// through window.__velmoran.event(name, payload). Nothing else in the page talks to the shell.

// A rejected call: the one sentence the player sees, and the failure's kind ("cancelled" when the
// work was stopped, null otherwise), so the page never decides by reading the sentence.
export class CommandFailure extends Error {
  constructor(message, kind = null) {
    super(message);
    this.name = 'CommandFailure';
    this.kind = kind;
  }
}

export const cancelledFailure = () => new CommandFailure('Operation cancelled', 'cancelled');

const pending = new Map();
const listeners = new Map();
let nextId = 1;

function messageHandler() {
  return window.webkit?.messageHandlers?.velmoran ?? null;
}

function answer(id, ok, value, kind = null) {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (ok) call.resolve(value);
  else call.reject(new CommandFailure(typeof value === 'string' ? value : String(value), kind || null));
}

function deliverEvent(name, payload) {
  const handlers = listeners.get(name);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Event handler for ${name} failed:`, error);
    }
  }
}

Object.defineProperty(window, '__velmoran', {
  value: Object.freeze({ answer, event: deliverEvent }),
  writable: false,
  configurable: false,
});

// Calls a back-end command or shell operation. Resolves with its result; rejects with a
// CommandFailure holding the one message that the back end or the shell gave.
export function invoke(command, args = {}) {
  const handler = messageHandler();
  if (!handler) return Promise.reject(new CommandFailure('The launcher shell is not available.'));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    try {
      handler.postMessage(JSON.stringify({ id, cmd: command, args }));
    } catch (error) {
      pending.delete(id);
      reject(new CommandFailure(error instanceof Error ? error.message : String(error)));
    }
  });
}

// Registers a handler for a back-end event; returns the function that removes it again.
export function listen(event, handler) {
  if (typeof handler !== 'function') throw new TypeError(`No handler given for ${event}`);
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

export const windowCenter = () => invoke('window|center');
export const windowMinimize = () => invoke('window|minimize');
export const windowClose = () => invoke('window|close');
export const windowStartDragging = () => invoke('window|start_dragging');
export const windowToggleMaximize = () => invoke('window|toggle_maximize');

export function openFolderDialog({ title = null, defaultPath = null } = {}) {
  return invoke('dialog|open', { directory: true, title: title ?? null, defaultPath: defaultPath ?? null });
}

export function confirmDialog(text, { title = null } = {}) {
  return invoke('dialog|confirm', { text, title: title ?? null }).then((answer) => answer === true);
}

export const openUrl = (url) => invoke('opener|open_url', { url });
