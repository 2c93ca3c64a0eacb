// The page's action kinds and their labels.

export const ACTION_KINDS = {
  updateCheck: { long: 'Update check', short: 'Update check', success: 'Update check complete' },
  patchUpdate: { long: 'Patch update', short: 'Patch update', success: 'Patch update complete' },
  quickRepair: { long: 'Quick Repair', short: 'Quick Repair', success: 'Quick Repair complete' },
  fullRepair: { long: 'Full Repair', short: 'Full Repair', success: 'Full Repair complete' },
  setupExisting: { long: 'Existing installation setup', short: 'Existing setup', success: 'Existing client configured' },
  setupStockRepair: { long: 'Stock file repair', short: 'Stock repair', success: 'Stock repair complete' },
  setupClone: { long: 'Clone', short: 'Clone', success: 'Clone ready' },
  setupNew: { long: 'New enUS client installation', short: 'New client download', success: 'New enUS client installed' },
  moveExtras: { long: 'Extra file move', short: 'Extra file move', success: 'Extra files saved' },
  deleteExtras: { long: 'Extra file deletion', short: 'Extra file removal', success: 'Extra files deleted' },
  inspectExisting: { long: 'Installation check', short: 'Client check', success: 'Client check complete' },
  inspectClone: { long: 'Clone source check', short: 'Clone check', success: 'Clone check complete' },
  downloadSize: { long: 'Download size check', short: 'Download size check', success: 'Download size checked' },
  launch: { long: 'Game launch', short: 'Game launch', success: 'Game launch complete' },
};

export const SETUP_ONLY_KINDS = new Set(['inspectExisting', 'inspectClone', 'downloadSize']);
export const SETUP_WHEN_OPEN_KINDS = new Set(['moveExtras', 'deleteExtras']);
export const RETRYABLE_KINDS = new Set(['patchUpdate', 'quickRepair', 'fullRepair', 'updateCheck']);

export function longLabel(kind) {
  return ACTION_KINDS[kind]?.long ?? kind;
}

export function shortLabel(kind) {
  return ACTION_KINDS[kind]?.short ?? kind;
}

export const GAME_FILES_ADVICE = 'Run Full Repair in Settings to download them';
