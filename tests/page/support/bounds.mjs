// The one bound against hangs for the whole page suite. Every step waits for the answer, event or
// state that ends it, so the bound never decides a passing test: it only ends a test that would
// otherwise wait forever. It is set far above what a step takes on a small machine that other
// work keeps busy, and a CI run (CI set, as CI services do) gets three times as much.
export const underCI = Boolean(process.env.CI) && process.env.CI !== 'false' && process.env.CI !== '0';

// One step: an expect, a poll, the harness ending after its input closed.
export const STEP_BOUND_MS = 60_000 * (underCI ? 3 : 1);

// A whole test with its fixtures: a few steps that each take long on a loaded disk (a client
// copied or downloaded and then verified) still fit.
export const TEST_BOUND_MS = 5 * STEP_BOUND_MS;
