// The service's website and community addresses, and opening them in the player's browser.
import { openUrl } from './bridge.js';
import { errorText } from './text.js';
import { showErrorDialog } from './dialogs.js';

const websiteBase = 'https://www.worldofvelmoran.com';
export const communityInvite = 'https://discord.gg/worldofvelmoran';

export const siteLinks = {
  website: websiteBase,
  shop: `${websiteBase}/shop`,
  vote: `${websiteBase}/dashboard/vote`,
  donate: `${websiteBase}/shop/donate`,
  signup: `${websiteBase}/signup`,
};

// Opens an address with the system's handler; a failure is shown, naming what was opened.
export function openExternalLink(url, what) {
  return openUrl(url).catch((error) => {
    showErrorDialog(`Could not open ${what}: ${errorText(error)}`, 'Could not open link');
  });
}
