// Copies the page's third-party files from node_modules into web/vendor/, so the page loads
// nothing from outside the program. `--check` only reports files that differ from the packages.
import { readFileSync, writeFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const modules = join(root, 'node_modules');
const vendor = join(root, 'web/vendor');
const INTER_WEIGHTS = [400, 500, 600, 700, 800, 900];

// Source maps are not shipped, so their references are dropped.
const withoutSourceMap = (text) => text.replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');

function interStyleSheet() {
  return INTER_WEIGHTS.map(
    (weight) => `@font-face {
  font-family: 'Inter';
  font-style: normal;
  font-display: swap;
  font-weight: ${weight};
  src: url(./inter-latin-${weight}-normal.woff2) format('woff2');
}
`,
  ).join('');
}

export function vendorFiles() {
  const read = (path) => readFileSync(join(modules, path));
  const text = (path) => read(path).toString('utf8');
  const files = [
    ['popper.min.js', withoutSourceMap(text('@popperjs/core/dist/umd/popper.min.js'))],
    ['tippy.umd.min.js', withoutSourceMap(text('tippy.js/dist/tippy.umd.min.js'))],
    ['tippy.css', text('tippy.js/dist/tippy.css')],
    ['tippy-translucent.css', text('tippy.js/themes/translucent.css')],
    ['animate.min.css', text('animate.css/animate.min.css')],
    ['inter/inter.css', interStyleSheet()],
    ['licenses/popperjs-core.txt', text('@popperjs/core/LICENSE.md')],
    ['licenses/tippy.js.txt', text('tippy.js/LICENSE')],
    ['licenses/animate.css.txt', text('animate.css/LICENSE')],
    ['licenses/inter-font.txt', text('@fontsource/inter/LICENSE')],
  ];
  for (const weight of INTER_WEIGHTS) {
    const name = `inter-latin-${weight}-normal.woff2`;
    files.push([`inter/${name}`, read(`@fontsource/inter/files/${name}`)]);
  }
  return files.map(([path, content]) => ({ path: join(vendor, path), content: Buffer.from(content) }));
}

export function staleVendorFiles() {
  return vendorFiles()
    .filter(({ path, content }) => !existsSync(path) || !readFileSync(path).equals(content))
    .map(({ path }) => path);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--check')) {
    const stale = staleVendorFiles();
    for (const path of stale) console.error(`out of date: ${path}`);
    process.exit(stale.length ? 1 : 0);
  }
  for (const { path, content } of vendorFiles()) {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  }
  console.log(`vendored files written to ${vendor}`);
}
