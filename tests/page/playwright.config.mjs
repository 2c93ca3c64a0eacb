// Page tests: Debian's Chromium, never a downloaded browser.
import os from 'node:os';
import { defineConfig } from '@playwright/test';
import { STEP_BOUND_MS, TEST_BOUND_MS } from './support/bounds.mjs';

process.env.PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD = '1';

export default defineConfig({
  testDir: '.',
  testMatch: '*.spec.mjs',
  fullyParallel: true,
  // One worker per core this process may use (availableParallelism follows taskset and the
  // cpuset): each runs a browser and, in the back-end specs, the harness and the test service,
  // so more workers than cores only make every step slower.
  workers: os.availableParallelism(),
  timeout: TEST_BOUND_MS,
  expect: { timeout: STEP_BOUND_MS },
  reporter: 'list',
  outputDir: '../../test-results/page',
  use: {
    browserName: 'chromium',
    viewport: { width: 1168, height: 722 },
    reducedMotion: 'reduce',
    launchOptions: {
      executablePath: process.env.VELMORAN_CHROMIUM || '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
