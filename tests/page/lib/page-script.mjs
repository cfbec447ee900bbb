// Loads page scripts (assets/page/*.js and assets/page/lib/*.js, classic scripts that share one global scope in the page)
// into a fresh V8 context, so their pure functions can be tested in Node without a browser.
// Only scripts that touch no DOM at load time can be loaded this way; that is the point of keeping
// figures and projections in files of their own.
import fs from 'node:fs';
import vm from 'node:vm';

const PAGE_DIR = new URL('../../../assets/page/', import.meta.url);

/**
 * Runs the named scripts, in order, in one new context and returns a function that reads any of
 * their top-level names (functions, and `const`/`let` bindings, which are not properties of the
 * global object): `const get = loadPageScripts('similarity.js'); get('cosineSimilarity')(a, b)`.
 * A name is a path below assets/page/, so the DOM-free modules load as 'lib/judgments.js'.
 */
export function loadPageScripts(...names) {
  const context = vm.createContext({ console });
  for (const name of names) {
    vm.runInContext(fs.readFileSync(new URL(name, PAGE_DIR), 'utf8'), context, { filename: name });
  }
  return (name) => vm.runInContext(name, context);
}
