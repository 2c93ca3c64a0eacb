// Signals inside the page: a module low in the page says that something happened, and the
// modules above it that follow it subscribe when they are bound, so no module imports upwards.
//
// The page's modules import in one direction only, bottom up:
//   bridge, state, dom, text, kinds, dots, tooltips, dialogs, signals, site
//   mainbar (draws the main bar from the page state)
//   actions (the action model)
//   strip, page-state (progress of the running action; settings and folder status)
//   flows (the game-file flows)
//   setup, account, mainview, settings, launcher-update (dialogs and views)
//   startup, main

const subscribers = new Map();

// Calls `handler` with the signal's values each time `name` is sent; returns the function that
// ends the subscription.
export function subscribe(name, handler) {
  if (typeof handler !== 'function') throw new TypeError(`No handler given for ${name}`);
  if (!subscribers.has(name)) subscribers.set(name, new Set());
  subscribers.get(name).add(handler);
  return () => subscribers.get(name)?.delete(handler);
}

// Sends a signal to its subscribers in the order they subscribed. A failing subscriber fails the
// sender, as the direct call it replaces would.
export function send(name, ...values) {
  for (const handler of [...(subscribers.get(name) ?? [])]) handler(...values);
}
