// Small DOM helpers. Every text that reaches the page from outside goes through textContent.

export function byId(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error(`Missing page element #${id}`);
  return element;
}

export function setText(element, text) {
  const value = text == null ? '' : String(text);
  if (element.textContent !== value) element.textContent = value;
}

export function setHidden(element, hidden) {
  element.classList.toggle('hidden', Boolean(hidden));
}

export function setDisabled(element, disabled) {
  element.disabled = Boolean(disabled);
}

export function isShown(element) {
  return !element.classList.contains('hidden');
}

export function setBusyIndicator(element, busy) {
  element.setAttribute('aria-busy', busy ? 'true' : 'false');
  element.classList.toggle('activity-pending', Boolean(busy));
}

// Shows exactly one of the glyphs (children marked data-icon) inside a button.
export function showIcon(container, name) {
  for (const icon of container.querySelectorAll('[data-icon]')) {
    icon.classList.toggle('hidden', icon.dataset.icon !== name);
  }
}
