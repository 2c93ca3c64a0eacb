// Hover tips through the vendored tooltip library. Content is always plain text: the library
// is told never to read it as markup.
import { byId } from './dom.js';

const instances = new Map();

function attachTooltip(element, content, placement) {
  if (typeof window.tippy !== 'function') {
    element.title = content;
    return;
  }
  const anchor = element.parentElement?.classList.contains('tip-anchor') ? element.parentElement : null;
  const instance = window.tippy(element, {
    content,
    triggerTarget: anchor ?? element,
    allowHTML: false,
    theme: 'translucent',
    placement,
    delay: [400, 0],
  });
  instances.set(element, instance);
}

function setTip(element, text) {
  const instance = instances.get(element);
  if (instance) {
    if (instance.props.content !== text) instance.setContent(text);
  } else if (typeof window.tippy !== 'function') {
    element.title = text;
  }
}

// Content set before the tips are attached is kept and becomes the first content.
const pendingContent = new Map();

export function setTipById(id, text) {
  const element = byId(id);
  if (instances.has(element)) setTip(element, text);
  else pendingContent.set(id, text);
}

// A tip is drawn above every dialog, so one left showing after its control was covered or taken
// away would sit over whatever the player is to press next. Tips close at once, without their
// fade, when a dialog covers their control (`keep` is the dialog shown) or takes it away.
export function closeTips({ within = null, keep = null } = {}) {
  for (const [element, instance] of instances) {
    if (within && !within.contains(element)) continue;
    if (keep && keep.contains(element)) continue;
    instance.clearDelayTimeouts();
    instance.unmount();
  }
}

// The markup names these tips as titles; the page draws them itself instead, so that they close
// with their dialog, where a title's tip stays wherever the web view drew it.
function takeTitle(id) {
  const element = byId(id);
  const title = element.getAttribute('title') ?? '';
  element.removeAttribute('title');
  return title;
}

export function attachPageTooltips() {
  const table = [
    ['btn-account', 'Login', 'bottom'],
    ['btn-settings', 'Settings', 'bottom'],
    ['btn-launcher-update', 'Checking for launcher updates...', 'bottom'],
    ['btn-check-updates', 'Check for available updates', 'top'],
    ['btn-restore-files', 'Restore missing or damaged files', 'top'],
    ['btn-play', 'Launch game', 'top'],
    ['btn-open-addons-folder', 'Open Interface/AddOns folder', 'top'],
    ['btn-discord-panel', 'Join Discord', 'top'],
    ['btn-quick-repair', takeTitle('btn-quick-repair'), 'top'],
    ['btn-full-repair', takeTitle('btn-full-repair'), 'top'],
  ];
  for (const [id, content, placement] of table) {
    attachTooltip(byId(id), pendingContent.get(id) ?? content, placement);
    pendingContent.delete(id);
  }
}
