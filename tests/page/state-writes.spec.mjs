// The page's state has one owner: every module reads it, only state.js changes it. Read from the
// sources themselves, without a browser.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, expect } from '@playwright/test';

const SCRIPTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/js');

// Functions that hand their caller an object of the page state itself (the running action).
const STATE_HANDOUTS = ['beginAction'];

// Names that hold a part of the page state in `code`: bound to `page.x…` or to the result of a
// function of STATE_HANDOUTS (`const action = page.currentAction;`), or taken out of it by
// destructuring (`const { gameStatus } = page;`). Names are matched per file, not per scope: a
// name that holds page state anywhere in a file is watched throughout it.
function stateAliases(code) {
  const source = String.raw`(?:\bpage(?![\w$])(?:\??\.[\w$]+)*|\b(?:${STATE_HANDOUTS.join('|')})\s*\()`;
  const aliases = new Set();
  for (const match of code.matchAll(new RegExp(String.raw`([\w$]+)\s*=(?![=>])\s*(?:await\s+)?${source}`, 'g'))) {
    if (match[1] !== 'page') aliases.add(match[1]);
  }
  for (const match of code.matchAll(new RegExp(String.raw`\{([^{}]*)\}\s*=(?![=>])\s*${source}`, 'g'))) {
    for (const part of match[1].split(',')) {
      const name = part.split('=')[0].split(':').pop().replace('...', '').trim();
      if (/^[\w$]+$/.test(name)) aliases.add(name);
    }
  }
  return [...aliases];
}

// Assignments to the page state (`page.x = …`, `page.x.y += …`, `page.x++`, also through an alias:
// `action.phase = …`) and calls that change one of its lists in place, each as "file:line: text".
function stateWrites(file, source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, ' ')).replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
  const aliases = stateAliases(code).map((name) => name.replace(/\$/g, '\\$'));
  // An alias counts only as a name of its own, never as a member of something else (`x.action`).
  const root = aliases.length ? String.raw`(?:\bpage|(?<![\w$.])(?:${aliases.join('|')}))` : String.raw`\bpage`;
  // A member of the state, and for in-place list changes also an alias itself (`files.push(…)`).
  const target = String.raw`${root}(?:\.[\w$]+)+`;
  const list = String.raw`${root}(?:\.[\w$]+)*`;
  const patterns = [
    new RegExp(String.raw`${target}\s*(?:[-+*/%]|\*\*|&&|\|\||\?\?)?=(?!=)`),
    new RegExp(String.raw`${target}\s*(?:\+\+|--)|(?:\+\+|--)\s*${target}`),
    new RegExp(String.raw`${list}\.(?:push|pop|shift|unshift|splice|sort|reverse|fill|copyWithin)\s*\(`),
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

test('the reader follows names that hold a part of the state', () => {
  const source = [
    'const action = page.currentAction;',
    'action.phase = phase;',
    'const { launcherUpdateProgress: progress, gameStatus } = page;',
    'progress.downloadedBytes += 4;',
    'const files = page.pendingDownloads;',
    'files.push(file);',
    'const started = await beginAction(kind);',
    'started.destination = folder;',
    'if (action.stopping && gameStatus.path) return action.message;',
    'other.action.phase = 1;',
    'const local = { phase: 1 };',
    'local.phase = 2;',
  ].join('\n');
  expect(stateWrites('sample.js', source)).toEqual([
    'sample.js:2: action.phase = phase;',
    'sample.js:4: progress.downloadedBytes += 4;',
    'sample.js:6: files.push(file);',
    'sample.js:8: started.destination = folder;',
  ]);
});

test('only state.js changes the page state', () => {
  const writes = [];
  for (const file of fs.readdirSync(SCRIPTS).filter((name) => name.endsWith('.js') && name !== 'state.js').sort()) {
    writes.push(...stateWrites(file, fs.readFileSync(path.join(SCRIPTS, file), 'utf8')));
  }
  expect(writes).toEqual([]);
});
