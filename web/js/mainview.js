// The smaller regions of the main view: window buttons, the drag region, website links, the
// realm card, the add-ons panel, the add-ons folder button and PLAY.
import { invoke, windowCenter, windowMinimize, windowClose, windowStartDragging, windowToggleMaximize } from './bridge.js';
import { page, markGameRunning } from './state.js';
import { byId, setText } from './dom.js';
import { errorText, formatCount } from './text.js';
import { showErrorDialog } from './dialogs.js';
import { beginAction, setActionPhase, runActionCommand, finishAction, failAction } from './actions.js';
import { siteLinks, communityInvite, openExternalLink } from './site.js';
import { selectedAccountForLaunch } from './account.js';
import { openSetupDialog } from './setup.js';

export function requestWindowCenter() {
  windowCenter().catch((error) => console.error('Failed to center window:', error));
}

export function closeLauncherWindow() {
  windowClose().catch((error) => console.error('Failed to close window:', error));
}

// The title bar moves the window: a press of the primary button starts the shell's drag, a
// double press asks it to toggle maximisation (which a fixed-size window ignores).
function bindDragRegion() {
  const bar = byId('title-bar');
  bar.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest('[data-drag-region="false"]')) return;
    if (!target.closest('[data-drag-region="true"]')) return;
    event.preventDefault();
    const request = event.detail === 2 ? windowToggleMaximize() : windowStartDragging();
    request.catch((error) => console.error('Window drag request failed:', error));
  });
}

export function bindTitleBarAndTabs() {
  bindDragRegion();
  byId('btn-minimize').addEventListener('click', () => {
    windowMinimize().catch((error) => console.error('Failed to minimize window:', error));
  });
  byId('btn-close').addEventListener('click', closeLauncherWindow);
  for (const tab of document.querySelectorAll('.nav-tab[data-tab]')) {
    tab.addEventListener('click', () => {
      tab.blur();
      const target = tab.dataset.tab;
      if (siteLinks[target]) openExternalLink(siteLinks[target], target);
    });
  }
}

function renderRealmStatus(summary) {
  const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
  const alliance = number(summary.allianceCharacters);
  const horde = number(summary.hordeCharacters);
  let characters = number(summary.totalCharacters);
  if (characters == null && alliance != null && horde != null) characters = alliance + horde;

  const card = byId('realm-status-card');
  const pill = byId('realm-status-pill');
  const online = summary.online;
  card.dataset.status = online == null ? 'unknown' : online ? 'online' : 'offline';
  setText(pill, online == null ? 'Unavailable' : online ? 'Online' : 'Offline');
  pill.className = online === true ? 'realm-status-pill realm-status-pill-online' : 'realm-status-pill realm-status-pill-offline';

  setText(byId('realm-online-players'), formatCount(summary.onlinePlayers));
  setText(byId('realm-total-accounts'), formatCount(summary.totalAccounts));
  setText(byId('realm-total-characters'), formatCount(characters));
  setText(byId('realm-total-website-accounts'), formatCount(summary.totalWebsiteAccounts));
  setText(byId('realm-alliance-count'), formatCount(alliance));
  setText(byId('realm-horde-count'), formatCount(horde));

  const sum = (alliance ?? 0) + (horde ?? 0);
  byId('realm-alliance-bar').style.width = `${sum > 0 ? ((alliance ?? 0) / sum) * 100 : 50}%`;
  byId('realm-horde-bar').style.width = `${sum > 0 ? ((horde ?? 0) / sum) * 100 : 50}%`;
}

const UNAVAILABLE_REALM = {
  online: null,
  onlinePlayers: null,
  totalAccounts: null,
  totalCharacters: null,
  totalWebsiteAccounts: null,
  allianceCharacters: null,
  hordeCharacters: null,
};

export async function refreshRealmStatus() {
  try {
    renderRealmStatus(await invoke('fetch_realm_status'));
  } catch (error) {
    console.error('Failed to fetch realm status:', error);
    renderRealmStatus(UNAVAILABLE_REALM);
  }
}

export async function loadAddonCatalogNotice() {
  const button = byId('btn-browse-addons');
  button.disabled = true;
  button.setAttribute('aria-disabled', 'true');
  const status = byId('addon-catalog-status');
  setText(status, 'Under development');
  try {
    const catalog = await invoke('get_addon_catalog');
    if (catalog && catalog.schemaVersion === 1 && catalog.status === 'underDevelopment' && typeof catalog.message === 'string') {
      setText(status, catalog.message);
    }
  } catch (error) {
    console.warn('AddOn catalog is unavailable; browsing remains under development.', error);
  }
}

async function openAddonsFolder() {
  try {
    await invoke('open_addons_folder');
  } catch (error) {
    const text = typeof error === 'string' ? error : error?.message || 'Failed to open AddOns folder.';
    console.error('Failed to open AddOns folder:', error);
    showErrorDialog(`Could not open the AddOns folder: ${text}`, 'AddOns folder unavailable');
  }
}

async function pressPlay() {
  if (page.currentAction || !page.settingsLoaded) return;
  if (!page.gameStatus.configured) {
    openSetupDialog();
    return;
  }
  const action = beginAction('launch');
  if (!action) return;
  setActionPhase('starting', 'Starting Velmoran…');
  let launched;
  try {
    launched = await runActionCommand('launch_game', { account: selectedAccountForLaunch() });
  } catch (error) {
    failAction(action, error);
    return;
  }
  markGameRunning();
  finishAction(action, 'success', 'Velmoran started');
  // The game runs, but its login screen stays empty: the launcher stays in view to say so.
  if (typeof launched?.loginNotTyped === 'string') {
    showErrorDialog(launched.loginNotTyped, 'Type your login');
    return;
  }
  try {
    await windowMinimize();
  } catch (error) {
    showErrorDialog(`Velmoran started, but the launcher could not minimize: ${errorText(error)}`, 'Window action failed');
  }
}

export function bindRealmAddonsAndPlay() {
  byId('btn-discord-panel').addEventListener('click', () => openExternalLink(communityInvite, 'Discord'));
  byId('btn-open-addons-folder').addEventListener('click', openAddonsFolder);
  byId('btn-play').addEventListener('click', pressPlay);
}
