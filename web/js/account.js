// The website account dialog: sign-in, the restored session, the dashboard with currencies
// and game accounts, and the game account that PLAY will use.
import { invoke } from './bridge.js';
import { byId, setText, setHidden, setBusyIndicator } from './dom.js';
import { errorText } from './text.js';
import { showOverlay, hideOverlay, isDialogOpen } from './dialogs.js';
import { siteLinks, openExternalLink } from './site.js';
import { setTipById } from './tooltips.js';

let selectedGameAccount = null;
let accountGeneration = 0;
let accountBusy = false;

export function selectedAccountForLaunch() {
  return selectedGameAccount ? { ...selectedGameAccount } : null;
}

function openAccountDialog() {
  showOverlay(byId('account-modal'), byId('account-modal-content'), { animation: 'fadeInUp', faster: true });
}

function closeAccountDialog() {
  const overlay = byId('account-modal');
  if (!isDialogOpen(overlay)) return;
  hideOverlay(overlay, byId('account-modal-content'), { animation: 'fadeOutDown', faster: true });
}

function showAccountMessage(line, text = '', success = false) {
  setText(line, text);
  setHidden(line, text === '');
  line.classList.toggle('account-message-success', Boolean(success));
}

function loginMessage(text = '', success = false) {
  showAccountMessage(byId('account-login-message'), text, success);
}

function dashboardMessage(text = '', success = false) {
  showAccountMessage(byId('account-dashboard-message'), text, success);
}

function localeNumber(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number.toLocaleString() : '0';
}

function renderAccount(summary) {
  const signedIn = Boolean(summary);
  setHidden(byId('account-login-view'), signedIn);
  setHidden(byId('account-dashboard-view'), !signedIn);
  const button = byId('btn-account');
  button.dataset.authenticated = signedIn ? 'true' : 'false';

  const name = signedIn && summary.displayName ? String(summary.displayName) : 'Login';
  setText(byId('account-nav-label'), [...name].length > 24 ? 'Account' : name);
  setTipById('btn-account', name);

  if (!signedIn) {
    selectedGameAccount = null;
    byId('account-game-list').replaceChildren();
    byId('account-password').value = '';
    return;
  }
  setText(byId('account-display-name'), summary.displayName);
  setText(byId('account-email-display'), summary.email);
  setText(byId('account-silver'), localeNumber(summary.silver));
  setText(byId('account-gold'), localeNumber(summary.gold));
  renderGameAccounts(Array.isArray(summary.gameAccounts) ? summary.gameAccounts : []);
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = String(text);
  return node;
}

function gameAccountCard(account, selected) {
  const banned = account.banned === true;
  const card = element('article', 'account-game-card');
  card.dataset.username = account.username;
  card.dataset.selected = selected ? 'true' : 'false';

  const header = element('div', 'account-game-card-header');
  header.append(element('span', 'account-game-name', account.username));
  const tag = element('span', 'account-game-status', banned ? 'Banned' : account.onlineStatus);
  tag.dataset.online = !banned && String(account.onlineStatus ?? '').toLowerCase() === 'online' ? 'true' : 'false';
  header.append(tag);

  const password = element('input', 'account-game-password');
  password.type = 'password';
  password.autocomplete = 'off';
  password.placeholder = 'Game account password';
  password.setAttribute('aria-label', `Game account password for ${account.username}`);
  password.value = selected ? selectedGameAccount.password : account.savedPassword ?? '';
  password.disabled = banned;

  const actions = element('div', 'account-game-card-actions');
  const saveLabel = element('label', 'account-game-save');
  const save = document.createElement('input');
  save.type = 'checkbox';
  save.checked = selected ? selectedGameAccount.savePassword : account.savedPassword != null;
  save.disabled = banned;
  saveLabel.append(save, document.createTextNode('Save password when launching'));
  const use = element('button', 'account-game-select', selected ? 'Selected' : 'Use for Play');
  use.type = 'button';
  use.disabled = banned;
  actions.append(saveLabel, use);

  const isSelected = () => card.dataset.selected === 'true';
  password.addEventListener('input', () => {
    if (isSelected() && selectedGameAccount) selectedGameAccount.password = password.value;
  });
  save.addEventListener('change', () => {
    if (isSelected() && selectedGameAccount) selectedGameAccount.savePassword = save.checked;
    dashboardMessage(
      save.checked
        ? 'The game password will be saved when this account is launched.'
        : 'The saved game password will be removed when this account is launched.',
      true,
    );
  });
  use.addEventListener('click', () => {
    selectedGameAccount = { username: account.username, password: password.value, savePassword: save.checked };
    for (const other of byId('account-game-list').querySelectorAll('.account-game-card')) {
      const chosen = other === card;
      other.dataset.selected = chosen ? 'true' : 'false';
      setText(other.querySelector('.account-game-select'), chosen ? 'Selected' : 'Use for Play');
    }
    dashboardMessage(`${account.username} will be used the next time you press Play.`, true);
  });

  card.append(header, password, actions);
  return card;
}

function renderGameAccounts(list) {
  const container = byId('account-game-list');
  container.replaceChildren();
  setText(byId('account-game-count'), list.length.toLocaleString());
  if (list.length === 0) {
    container.append(element('p', 'account-game-empty', 'No game accounts are linked to this website account yet.'));
    selectedGameAccount = null;
    return;
  }
  const selectable = (account) => account.banned !== true;
  const kept = selectedGameAccount && list.some((account) => selectable(account) && account.username === selectedGameAccount.username);
  if (!kept) {
    const first = list.find(selectable);
    selectedGameAccount = first
      ? { username: first.username, password: first.savedPassword ?? '', savePassword: first.savedPassword != null }
      : null;
  }
  for (const account of list) {
    const selected = Boolean(selectedGameAccount) && selectable(account) && account.username === selectedGameAccount.username;
    container.append(gameAccountCard(account, selected));
  }
}

function warningsOf(summary) {
  return Array.isArray(summary?.warnings) ? summary.warnings.filter((warning) => typeof warning === 'string') : [];
}

function applyAccountSummary(summary, text) {
  renderAccount(summary);
  const warnings = warningsOf(summary);
  dashboardMessage([text, ...warnings].join('\n'), warnings.length === 0);
}

function setAccountBusy(busy) {
  accountBusy = busy;
  byId('account-login-submit').disabled = busy;
  byId('account-refresh').disabled = busy;
  for (const id of ['btn-account', 'account-login-submit', 'account-refresh']) setBusyIndicator(byId(id), busy);
  for (const id of ['account-login-view', 'account-dashboard-view']) byId(id).setAttribute('aria-busy', busy ? 'true' : 'false');
}

export async function restoreWebsiteSignIn() {
  const generation = ++accountGeneration;
  const button = byId('btn-account');
  button.disabled = true;
  setText(byId('account-nav-label'), 'Signing in…');
  setAccountBusy(true);
  try {
    const summary = await invoke('restore_website_session');
    if (generation !== accountGeneration) return;
    if (summary) applyAccountSummary(summary, 'Saved website sign-in restored.');
    else renderAccount(null);
  } catch (error) {
    if (generation !== accountGeneration) return;
    renderAccount(null);
    loginMessage(`Could not restore the saved website sign-in: ${errorText(error)}`);
  }
  setAccountBusy(false);
  button.disabled = false;
}

async function signIn(event) {
  event.preventDefault();
  if (accountBusy) return;
  const generation = ++accountGeneration;
  loginMessage();
  setAccountBusy(true);
  const submit = byId('account-login-submit');
  setText(submit, 'Signing In…');
  try {
    const summary = await invoke('website_login', {
      email: byId('account-email').value.trim(),
      password: byId('account-password').value,
      remember: byId('account-remember').checked,
    });
    if (generation !== accountGeneration) return;
    applyAccountSummary(summary, 'Website account connected.');
    byId('account-password').value = '';
  } catch (error) {
    if (generation !== accountGeneration) return;
    loginMessage(`Website sign-in failed: ${errorText(error)}`);
  }
  setAccountBusy(false);
  setText(submit, 'Sign In');
}

const EXPIRED_SESSION = /session[\s\S]*expired|sign in again/i;

async function refreshAccount() {
  if (accountBusy) return;
  const generation = ++accountGeneration;
  setAccountBusy(true);
  dashboardMessage('Refreshing account data…');
  try {
    const summary = await invoke('refresh_website_account');
    if (generation !== accountGeneration) return;
    applyAccountSummary(summary, 'Account data refreshed.');
  } catch (error) {
    if (generation !== accountGeneration) return;
    const text = errorText(error);
    if (EXPIRED_SESSION.test(text)) {
      renderAccount(null);
      loginMessage(text);
    } else {
      dashboardMessage(`Could not refresh account data: ${text}`);
    }
  }
  setAccountBusy(false);
}

async function signOut() {
  const signOutButton = byId('account-signout');
  if (signOutButton.disabled) return;
  const generation = ++accountGeneration;
  signOutButton.disabled = true;
  setAccountBusy(true);
  renderAccount(null);
  loginMessage('Signing out…');
  try {
    const result = await invoke('website_logout');
    if (generation !== accountGeneration) return;
    const warnings = warningsOf(result);
    loginMessage(['Signed out.', ...warnings].join('\n'), warnings.length === 0);
  } catch (error) {
    if (generation !== accountGeneration) return;
    loginMessage(`Could not finish signing out: ${errorText(error)}`);
  }
  setAccountBusy(false);
  signOutButton.disabled = false;
  byId('btn-account').disabled = false;
  setText(byId('account-login-submit'), 'Sign In');
}

export function bindAccountDialog() {
  byId('btn-account').addEventListener('click', openAccountDialog);
  byId('account-modal-backdrop').addEventListener('click', closeAccountDialog);
  byId('account-modal-close').addEventListener('click', closeAccountDialog);
  byId('account-login-form').addEventListener('submit', signIn);
  byId('account-refresh').addEventListener('click', refreshAccount);
  byId('account-signout').addEventListener('click', signOut);
  byId('account-create-link').addEventListener('click', () => openExternalLink(siteLinks.signup, 'account registration'));
}
