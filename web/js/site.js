// The service's website and community addresses that the page opens in the player's browser.
export const websiteBase = 'https://www.worldofvelmoran.com';
export const communityInvite = 'https://discord.gg/worldofvelmoran';

export const siteLinks = {
  website: websiteBase,
  shop: `${websiteBase}/shop`,
  vote: `${websiteBase}/dashboard/vote`,
  donate: `${websiteBase}/shop/donate`,
  signup: `${websiteBase}/signup`,
};
