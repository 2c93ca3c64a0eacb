// Entry point of the page: the page-wide input rules first, then every binding in order, and
// last the start-up sequence.
import { byId } from './dom.js';
import { attachAnimatedDots, ANIMATED_DOT_ELEMENTS } from './dots.js';
import { bindErrorDialog } from './dialogs.js';
import { attachPageTooltips } from './tooltips.js';
import { bindTitleBarAndTabs, bindRealmAddonsAndPlay, requestWindowCenter } from './mainview.js';
import { bindAccountDialog } from './account.js';
import { bindDiagnostics, bindSettingsDialog, bindDownloadLimitField, bindResetButton, runRepair } from './settings.js';
import { bindMainBar } from './flows.js';
import { subscribeProgressEvents } from './strip.js';
import { bindSetupDialog } from './setup.js';
import { bindLauncherUpdate, subscribeLauncherUpdateEvents } from './launcher-update.js';
import { startPage } from './startup.js';

// Developer and reload shortcuts do nothing in the launcher. Letters are compared without case,
// so Caps Lock or a held Shift does not let a shortcut through.
function swallowedKey(event) {
  const key = String(event.key ?? '').toLowerCase();
  const command = event.ctrlKey || event.metaKey;
  if (key === 'f12') return true;
  if (!command) return false;
  if (key === 'r' || key === 'u') return true;
  return event.shiftKey && (key === 'i' || key === 'j' || key === 'c');
}

document.addEventListener('contextmenu', (event) => event.preventDefault());
document.addEventListener(
  'keydown',
  (event) => {
    if (swallowedKey(event)) event.preventDefault();
  },
  { capture: true },
);

function setUpPage() {
  for (const id of ANIMATED_DOT_ELEMENTS) attachAnimatedDots(byId(id));
  requestWindowCenter();
  bindTitleBarAndTabs();
  bindErrorDialog();
  bindAccountDialog();
  bindDiagnostics();
  bindRealmAddonsAndPlay();
  bindMainBar(runRepair);
  subscribeProgressEvents();
  bindSettingsDialog();
  bindSetupDialog();
  bindLauncherUpdate();
  subscribeLauncherUpdateEvents();
  bindDownloadLimitField();
  attachPageTooltips();
  bindResetButton();
  startPage();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUpPage, { once: true });
else setUpPage();
