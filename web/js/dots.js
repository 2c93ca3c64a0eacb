// Running status texts end in an ellipsis; the ellipsis is replaced by three dots that appear
// one after another, while the full text stays the element's accessible label. The last word
// and the dots are kept on one line.

function dotsTail(word) {
  const tail = document.createElement('span');
  tail.className = 'animated-dots-tail';
  const dots = document.createElement('span');
  dots.className = 'animated-dots';
  dots.setAttribute('aria-hidden', 'true');
  dots.textContent = '...';
  tail.append(document.createTextNode(word), dots);
  return tail;
}

function applyDots(element) {
  const last = element.lastElementChild;
  if (last && last.classList.contains('animated-dots-tail')) return;
  const text = element.textContent ?? '';
  const ending = text.endsWith('...') ? 3 : text.endsWith('…') ? 1 : 0;
  if (ending) {
    const body = text.slice(0, -ending);
    const split = body.search(/\S+$/);
    const head = split > 0 ? body.slice(0, split) : '';
    const word = split >= 0 ? body.slice(split) : body;
    element.replaceChildren(...(head ? [document.createTextNode(head)] : []), dotsTail(word));
    element.setAttribute('aria-label', text);
    element.dataset.animatedDots = 'true';
  } else if (element.dataset.animatedDots) {
    element.removeAttribute('aria-label');
    delete element.dataset.animatedDots;
  }
}

export function attachAnimatedDots(element) {
  applyDots(element);
  new MutationObserver(() => applyDots(element)).observe(element, { childList: true });
}

export const ANIMATED_DOT_ELEMENTS = [
  'prompt-game-directory-status',
  'update-status-label',
  'play-disabled-reason',
  'launcher-update-modal-button',
  'launcher-update-modal-progress-text',
  'setting-game-directory-status',
  'account-login-submit',
  'account-login-message',
  'account-dashboard-message',
];
