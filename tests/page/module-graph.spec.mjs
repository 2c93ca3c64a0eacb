// The page's modules import one another in one direction only: a module never reaches, however
// indirectly, a module that imports it. Read from the sources themselves, without a browser.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, expect } from '@playwright/test';

const SCRIPTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/js');

// Every module a source names as a dependency: static imports, re-exports and dynamic imports.
function importedModules(source) {
  const named = [];
  const patterns = [
    /\bimport\s*(?:[\w$*{}\s,]+?\s*from\s*)?['"]([^'"]+)['"]/g,
    /\bexport\s*[\w$*{}\s,]+?\s*from\s*['"]([^'"]+)['"]/g,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"\\])\/\/.*$/gm, '$1');
  for (const pattern of patterns) {
    for (const match of code.matchAll(pattern)) named.push(match[1]);
  }
  return named;
}

function moduleGraph(folder) {
  const graph = new Map();
  for (const file of fs.readdirSync(folder).filter((name) => name.endsWith('.js')).sort()) {
    const source = fs.readFileSync(path.join(folder, file), 'utf8');
    const targets = importedModules(source)
      .filter((specifier) => specifier.startsWith('.') || specifier.startsWith('/js/'))
      .map((specifier) => path.basename(specifier));
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// Every circle of the graph, each once, named from its first module in sorting order and back.
function importCircles(graph) {
  const circles = new Map();
  const walk = (start, current, trail) => {
    for (const next of graph.get(current) ?? []) {
      if (next === start) {
        const circle = [...trail, start];
        const body = circle.slice(0, -1);
        const first = body.indexOf([...body].sort()[0]);
        const turned = [...body.slice(first), ...body.slice(0, first)];
        circles.set(turned.join(' → '), [...turned, turned[0]].join(' → '));
      } else if (next > start && !trail.includes(next) && graph.has(next)) {
        walk(start, next, [...trail, next]);
      }
    }
  };
  for (const start of [...graph.keys()].sort()) walk(start, start, [start]);
  return [...circles.values()].sort();
}

test('the import reader sees every form of dependency and names each circle once', () => {
  expect(
    importedModules(`
      import { a } from './a.js';
      import * as b from "./b.js";
      import './c.js';
      export { d } from './d.js';
      const e = await import('./e.js');
      // import { f } from './f.js';
      /* import { g } from './g.js'; */
      const text = 'https://example.invalid/x';`),
  ).toEqual(['./a.js', './b.js', './c.js', './d.js', './e.js']);
  const graph = new Map([
    ['a.js', ['b.js']],
    ['b.js', ['c.js', 'a.js']],
    ['c.js', ['a.js', 'd.js']],
    ['d.js', []],
    ['e.js', ['f.js']],
    ['f.js', ['e.js']],
  ]);
  expect(importCircles(graph)).toEqual(['a.js → b.js → a.js', 'a.js → b.js → c.js → a.js', 'e.js → f.js → e.js']);
  expect(importCircles(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', []]]))).toEqual([]);
});

test('no page module reaches back to a module that imports it', () => {
  const graph = moduleGraph(SCRIPTS);
  expect(graph.size).toBeGreaterThan(0);
  expect(graph.get('main.js')).toContain('startup.js');
  expect(importCircles(graph), 'import circles among web/js modules').toEqual([]);
});
