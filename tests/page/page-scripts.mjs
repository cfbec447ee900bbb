// Loads page scripts (classic scripts that share one global scope in the page) into a fresh V8
// context, so their pure functions can be tested in Node without a browser. Only scripts that touch
// no DOM at load time can be loaded this way; that is the point of keeping figures in lib/.
import fs from 'node:fs';
import vm from 'node:vm';
import { pageFileUrl, pageScripts } from '../../tools/page-manifest.mjs';

/**
 * Runs the named script with every lib/ script the page runs before it, in the page's order, in one
 * new context, and returns a function that reads any of their top-level names (functions, and
 * `const`/`let` bindings, which are not properties of the global object):
 * `const get = loadPageScript('lib/ranking-metrics.js'); get('RankingMetrics')`.
 */
export function loadPageScript(name) {
  const at = pageScripts.indexOf(name);
  if (at < 0) throw new Error(`${name} is not a script of assets/page/manifest.json`);
  const context = vm.createContext({ console });
  const before = pageScripts.slice(0, at).filter((file) => file.startsWith('lib/'));
  for (const file of [...before, name]) {
    vm.runInContext(fs.readFileSync(pageFileUrl(file), 'utf8'), context, { filename: file });
  }
  return (expression) => vm.runInContext(expression, context);
}
