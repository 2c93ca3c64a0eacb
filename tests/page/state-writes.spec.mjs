// The page's state has one owner: every module reads it, only state.js changes it. Read from the
// sources themselves, without a browser.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, expect } from '@playwright/test';

const SCRIPTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/js');

// Assignments to the page state (`page.x = …`, `page.x.y += …`, `page.x++`) and calls that
// change one of its lists in place, each as "file:line: text".
function stateWrites(file, source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' ')).replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
  const target = String.raw`\bpage(?:\.[\w$]+)+`;
  const patterns = [
    new RegExp(String.raw`${target}\s*(?:[-+*/%]|\*\*|&&|\|\||\?\?)?=(?!=)`),
    new RegExp(String.raw`${target}\s*(?:\+\+|--)|(?:\+\+|--)\s*${target}`),
    new RegExp(String.raw`${target}\.(?:push|pop|shift|unshift|splice|sort|reverse|fill|copyWithin)\s*\(`),
  ];
  return code
    .split('\n')
    .map((line, index) => ({ line, number: index + 1 }))
    .filter(({ line }) => patterns.some((pattern) => pattern.test(line)))
    .map(({ line, number }) => `${file}:${number}: ${line.trim()}`);
}

test('the reader finds every form of change and no mere reading', () => {
  const source = [
    'page.retryKind = null;',
    'page.launcherUpdateProgress.downloadedBytes += 4;',
    'page.count++;',
    'page.pendingDownloads.push(file);',
    'if (page.retryKind === kind) return page.lastResult;',
    '// page.retryKind = "in a comment";',
    'const copy = { ...page.gameStatus };',
  ].join('\n');
  expect(stateWrites('sample.js', source)).toEqual([
    'sample.js:1: page.retryKind = null;',
    'sample.js:2: page.launcherUpdateProgress.downloadedBytes += 4;',
    'sample.js:3: page.count++;',
    'sample.js:4: page.pendingDownloads.push(file);',
  ]);
});

test('only state.js changes the page state', () => {
  const writes = [];
  for (const file of fs.readdirSync(SCRIPTS).filter((name) => name.endsWith('.js') && name !== 'state.js').sort()) {
    writes.push(...stateWrites(file, fs.readFileSync(path.join(SCRIPTS, file), 'utf8')));
  }
  expect(writes).toEqual([]);
});
