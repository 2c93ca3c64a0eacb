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

export function attachPageTooltips() {
  const table = [
    ['btn-settings', 'Settings', 'bottom'],
    ['btn-launcher-update', 'Checking for launcher updates...', 'bottom'],
    ['btn-check-updates', 'Check for available updates', 'top'],
    ['btn-restore-files', 'Restore missing or damaged files', 'top'],
    ['btn-play', 'Launch game', 'top'],
    ['btn-open-addons-folder', 'Open Interface/AddOns folder', 'top'],
    ['btn-discord-panel', 'Join Discord', 'top'],
  ];
  for (const [id, content, placement] of table) {
    attachTooltip(byId(id), pendingContent.get(id) ?? content, placement);
    pendingContent.delete(id);
  }
}
