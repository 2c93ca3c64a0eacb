// Result records as the back end sends them, with the values a ready client has; each builder
// takes the fields that a case changes.

export const GAME_FOLDER = 'C:\\Games\\World of Warcraft 5.4.8';

export function settings(overrides = {}) {
  return { gameDirectory: GAME_FOLDER, clearCacheOnLaunch: false, downloadSpeedLimitMbps: 0, ...overrides };
}

export function gameStatus(overrides = {}) {
  return {
    configured: true,
    exists: true,
    hasClientStructure: true,
    hasGameExecutable: true,
    gameClientRunning: false,
    hasMopData: true,
    executableName: 'Velmoran.exe',
    requiredExecutableName: 'Velmoran.exe',
    path: GAME_FOLDER,
    message: '5.4.8 client ready · Velmoran.exe',
    ...overrides,
  };
}

export function notConfigured() {
  return gameStatus({
    configured: false,
    exists: false,
    hasClientStructure: false,
    hasGameExecutable: false,
    hasMopData: false,
    executableName: null,
    path: null,
    message: 'Select your 5.4.8 game directory',
  });
}

export function updateResult(overrides = {}) {
  return {
    upToDate: true,
    filesChecked: 12,
    filesNeedingUpdate: 0,
    filesToDownload: [],
    restoreNeeded: false,
    updateAvailable: false,
    updateVersion: null,
    retiredFiles: [],
    repairNotice: null,
    retainedMismatches: [],
    movedExtraFiles: [],
    notMovedExtraFiles: [],
    missingStockFiles: [],
    unrestorableStockFiles: [],
    ...overrides,
  };
}

export function file(path, size = 1048576, source = 'updates') {
  return { path, source, size, hash: 'a'.repeat(64) };
}

export function inspection(overrides = {}) {
  return {
    locale: 'enUS',
    cloneDestination: 'D:\\Games\\World of Warcraft 5.4.8 - Velmoran',
    installedLocales: ['enUS'],
    extraFiles: [],
    repairFiles: [],
    unavailableFiles: [],
    warnings: [],
    ...overrides,
  };
}

export function account(overrides = {}) {
  return {
    email: 'player@example.com',
    displayName: 'Jade Wanderer',
    silver: 1250,
    gold: 42,
    gameAccounts: [
      { gameAccountId: '1', username: 'MISTWALKER', onlineStatus: 'online', banned: false, savedPassword: 'saved-secret' },
      { gameAccountId: '2', username: 'BAMBOOKID', onlineStatus: 'offline', banned: false, savedPassword: null },
    ],
    ...overrides,
  };
}

export function realm(overrides = {}) {
  return {
    online: true,
    onlinePlayers: 1234,
    totalAccounts: 5678,
    totalCharacters: null,
    totalWebsiteAccounts: 4321,
    allianceCharacters: 300,
    hordeCharacters: 100,
    ...overrides,
  };
}

export function launcherUpdateInfo(overrides = {}) {
  return { available: false, currentVersion: '1.0.25', version: null, notes: null, pubDate: null, ...overrides };
}

export function defaultResponses() {
  return {
    check_launcher_update: { value: launcherUpdateInfo() },
    get_addon_catalog: {
      value: { schemaVersion: 1, status: 'underDevelopment', message: 'Under development', client: { version: '5.4.8', build: 18414 }, addons: [] },
    },
    restore_website_session: { value: null },
    fetch_realm_status: { value: realm() },
    load_launcher_settings: { value: settings() },
    get_game_directory_status: { value: gameStatus() },
    check_for_updates: { value: updateResult() },
    cancel_download: { value: null },
    'window|center': { value: null },
    'window|minimize': { value: null },
    'window|close': { value: null },
    'window|start_dragging': { value: null },
    'window|toggle_maximize': { value: null },
    'opener|open_url': { value: null },
  };
}
