// Showing and hiding the dialog overlays with the animation style sheet's entrances and exits,
// and the page's one error dialog.
import { byId, setHidden, setText, isShown } from './dom.js';
import { closeTips } from './tooltips.js';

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

export function showOverlay(overlay, content, { animation = 'bounceIn', faster = false } = {}) {
  const token = nextToken(overlay);
  const wasHidden = !isShown(overlay);
  closeTips({ keep: overlay });
  setHidden(overlay, false);
  overlay.setAttribute('aria-hidden', 'false');
  if (!wasHidden && !content.classList.contains('animate__bounceOut') && !content.classList.contains('animate__fadeOutDown')) {
    return;
  }
  play(content, animation, faster, () => {
    if (tokens.get(overlay) === token) clearAnimation(content);
  });
}

export function hideOverlay(overlay, content, { animation = 'bounceOut', faster = false, onHidden = null } = {}) {
  const token = nextToken(overlay);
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
}

export function showErrorDialog(message, title = 'Error') {
  setText(byId('error-modal-title'), title);
  setHidden(byId('btn-reset-launcher-settings'), true);
  setText(byId('error-modal-message'), message);
  showOverlay(byId('error-modal'), byId('error-modal-content'));
}

export function closeErrorDialog() {
  const overlay = byId('error-modal');
  if (!isShown(overlay)) return;
  hideOverlay(overlay, byId('error-modal-content'));
}

export function bindErrorDialog() {
  for (const id of ['error-modal-backdrop', 'error-modal-close', 'error-modal-ok']) {
    byId(id).addEventListener('click', closeErrorDialog);
  }
}
