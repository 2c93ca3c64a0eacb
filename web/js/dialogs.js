// Showing and hiding the dialog overlays with the animation style sheet's entrances and exits,
// which dialog may open and which one holds the keyboard, and the page's one error dialog.
import { byId, setHidden, setText, isShown } from './dom.js';
import { closeTips } from './tooltips.js';

// The dialogs that hold the page, lowest first, each with the element that had the keyboard
// before it opened. A dialog that is leaving is no longer one of them.
const held = [];
// Only one dialog opens at a time, so a press behind a dialog can never open a second one under
// it. Two kinds still open above another: the error dialog, which tells the failure of whatever
// the player was doing in the dialog below, and the required launcher update, which takes the
// whole page. Each opens only above a lower layer.
const LAYERS = { 'error-modal': 1, 'launcher-update-modal': 2 };
const layerOf = (overlay) => LAYERS[overlay.id] ?? 0;
const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

function heldEntry(overlay) {
  return held.find((entry) => entry.overlay === overlay) ?? null;
}

export function isDialogOpen(overlay) {
  return heldEntry(overlay) !== null;
}

function mayOpen(overlay) {
  const top = held.at(-1);
  return !top || layerOf(overlay) > layerOf(top.overlay);
}

// Everything but the top dialog is inert: the page behind it, the dialogs below it and any dialog
// still playing its exit take no focus, clicks or keys.
function holdKeyboard() {
  const top = held.at(-1)?.overlay ?? null;
  for (const child of byId('window').children) {
    const overlay = child.classList.contains('modal-overlay');
    child.inert = overlay ? child !== top : top !== null;
  }
}

function tabStops(content) {
  return [...content.querySelectorAll(FOCUSABLE)].filter(
    (element) =>
      element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden',
  );
}

// Into the dialog: its marked first control when that can take the keyboard, else the box itself,
// so that a first Enter never presses a control the player has not reached (the launcher update's
// X closes the launcher).
function focusInto(content) {
  const marked = content.querySelector('[data-initial-focus]');
  if (marked && tabStops(content).includes(marked)) {
    marked.focus({ preventScroll: true });
    return;
  }
  if (!content.hasAttribute('tabindex')) content.tabIndex = -1;
  content.focus({ preventScroll: true });
}

function canTakeFocus(element) {
  return element instanceof HTMLElement && element.isConnected && !element.closest('[inert]') && element.getClientRects().length > 0;
}

function release(overlay) {
  const index = held.findIndex((entry) => entry.overlay === overlay);
  if (index < 0) return;
  const [entry] = held.splice(index, 1);
  const hadFocus = overlay.contains(document.activeElement);
  holdKeyboard();
  if (!hadFocus && document.activeElement !== document.body && document.activeElement !== null) return;
  const top = held.at(-1);
  if (canTakeFocus(entry.returnFocus)) entry.returnFocus.focus({ preventScroll: true });
  else if (top) focusInto(top.content);
}

// Tab and Shift+Tab go round the top dialog's controls, from wherever the keyboard is.
function keepTabInside(event) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const top = held.at(-1);
  if (!top) return;
  event.preventDefault();
  const stops = tabStops(top.content);
  if (stops.length === 0) {
    focusInto(top.content);
    return;
  }
  const active = document.activeElement;
  const index = stops.indexOf(active);
  let next;
  if (index >= 0) {
    next = stops[(index + (event.shiftKey ? stops.length - 1 : 1)) % stops.length];
  } else if (active && active !== document.body && top.content.contains(active) && active !== top.content) {
    const follows = (stop) => active.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING;
    next = event.shiftKey ? stops.filter((stop) => !follows(stop)).at(-1) ?? stops.at(-1) : stops.find(follows) ?? stops[0];
  } else {
    next = event.shiftKey ? stops.at(-1) : stops[0];
  }
  next.focus();
}

document.addEventListener('keydown', keepTabInside, { capture: true });

const ANIMATION_CLASSES = [
  'animate__animated',
  'animate__faster',
  'animate__bounceIn',
  'animate__bounceOut',
  'animate__fadeInUp',
  'animate__fadeOutDown',
];
// An exit whose animationend never arrives (the box is not rendered) still completes.
const EXIT_FALLBACK_MS = 1500;
const tokens = new WeakMap();
// With reduced motion asked for, a dialog shows and goes at once: its box is never drawn scaled,
// so a press on it lands where the player sees it from the first frame.
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

function nextToken(overlay) {
  const token = (tokens.get(overlay) ?? 0) + 1;
  tokens.set(overlay, token);
  return token;
}

function clearAnimation(content) {
  content.classList.remove(...ANIMATION_CLASSES);
}

function play(content, animation, faster, onEnd) {
  clearAnimation(content);
  if (reducedMotion.matches) {
    onEnd();
    return () => {};
  }
  void content.offsetWidth;
  content.classList.add('animate__animated', `animate__${animation}`);
  if (faster) content.classList.add('animate__faster');
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    content.removeEventListener('animationend', onAnimationEnd);
    onEnd();
  };
  const onAnimationEnd = (event) => {
    if (event.target === content) finish();
  };
  content.addEventListener('animationend', onAnimationEnd);
  return finish;
}

// Opens a dialog unless another holds the page (see LAYERS); true when it is open.
export function showOverlay(overlay, content, { animation = 'bounceIn', faster = false } = {}) {
  const opening = !isDialogOpen(overlay);
  if (opening) {
    if (!mayOpen(overlay)) return false;
    const active = document.activeElement;
    held.push({ overlay, content, returnFocus: active && active !== document.body ? active : null });
    holdKeyboard();
  }
  const token = nextToken(overlay);
  const wasHidden = !isShown(overlay);
  closeTips({ keep: overlay });
  setHidden(overlay, false);
  overlay.setAttribute('aria-hidden', 'false');
  if (opening) focusInto(content);
  if (!wasHidden && !content.classList.contains('animate__bounceOut') && !content.classList.contains('animate__fadeOutDown')) {
    return true;
  }
  play(content, animation, faster, () => {
    if (tokens.get(overlay) === token) clearAnimation(content);
  });
  return true;
}

export function hideOverlay(overlay, content, { animation = 'bounceOut', faster = false, onHidden = null } = {}) {
  const token = nextToken(overlay);
  release(overlay);
  closeTips({ within: overlay });
  const finish = play(content, animation, faster, () => {
    if (tokens.get(overlay) !== token) return;
    clearAnimation(content);
    setHidden(overlay, true);
    overlay.setAttribute('aria-hidden', 'true');
    if (onHidden) onHidden();
  });
  setTimeout(finish, EXIT_FALLBACK_MS);
}

export function hideOverlayNow(overlay, content) {
  nextToken(overlay);
  closeTips({ within: overlay });
  clearAnimation(content);
  setHidden(overlay, true);
  overlay.setAttribute('aria-hidden', 'true');
  release(overlay);
}

export function showErrorDialog(message, title = 'Error') {
  setText(byId('error-modal-title'), title);
  setHidden(byId('btn-reset-launcher-settings'), true);
  setText(byId('error-modal-message'), message);
  showOverlay(byId('error-modal'), byId('error-modal-content'));
}

export function closeErrorDialog() {
  const overlay = byId('error-modal');
  if (!isDialogOpen(overlay)) return;
  hideOverlay(overlay, byId('error-modal-content'));
}

export function bindErrorDialog() {
  for (const id of ['error-modal-backdrop', 'error-modal-close', 'error-modal-ok']) {
    byId(id).addEventListener('click', closeErrorDialog);
  }
}
