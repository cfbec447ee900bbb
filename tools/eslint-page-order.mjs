// An eslint rule fed by the page's manifest: a page script may use only the names of the scripts
// that run before it, the browser's, the names `provided` by the page's other scripts, and the
// names of the scripts `readyForHandlers` (the main script and the dialogs, which run late but
// before any handler). A use of anything else is
// reported with the name and, when a later script defines it, that script.
import fs from 'node:fs';
import globals from 'globals';
import { manifest, pageFileUrl, pageScripts, globalsDefinedBy } from './page-manifest.mjs';

const definedBy = pageScripts.map((file) => globalsDefinedBy(fs.readFileSync(pageFileUrl(file), 'utf8')));

// The first script that defines each name.
const definer = new Map();
pageScripts.forEach((file, i) => definedBy[i].forEach((name) => definer.has(name) || definer.set(name, file)));

const readyForHandlers = manifest.readyForHandlers.map((file) => {
  const at = pageScripts.indexOf(file);
  if (at < 0) throw new Error(`assets/page/manifest.json: readyForHandlers names ${file}, which is no script`);
  return definedBy[at];
});

/** The eslint globals of one page script: everything it may use. */
export function globalsBefore(file) {
  const at = pageScripts.indexOf(file);
  const names = [...Object.keys(manifest.provided), ...readyForHandlers.flat(), ...definedBy.slice(0, at + 1).flat()];
  return { ...globals.browser, ...Object.fromEntries(names.map((name) => [name, 'writable'])) };
}

/** The page scripts as eslint file patterns (relative to the repository). */
export const pageScriptPaths = pageScripts.map((file) => `assets/page/${file}`);

/** All page-global names, for code that runs next to the page (tests' page.evaluate). */
export const allPageGlobals = Object.fromEntries(
  [...Object.keys(manifest.provided), ...definer.keys()].map((name) => [name, 'writable']),
);

const definedBefore = {
  meta: {
    type: 'problem',
    docs: { description: 'a page script uses only names defined by the scripts before it' },
    schema: [],
    messages: {
      later: "'{{name}}' is defined by {{definer}}, which runs after this script",
      undefined: "'{{name}}' is defined by no script of the page",
    },
  },
  create(context) {
    return {
      'Program:exit'(node) {
        const scope = context.sourceCode.getScope(node);
        for (const reference of scope.through) {
          const name = reference.identifier.name;
          // `typeof name` is how code asks whether a name exists at all.
          if (
            reference.identifier.parent?.type === 'UnaryExpression' &&
            reference.identifier.parent.operator === 'typeof'
          )
            continue;
          const later = definer.get(name);
          context.report({
            node: reference.identifier,
            messageId: later ? 'later' : 'undefined',
            data: { name, definer: later },
          });
        }
      },
    };
  },
};

export const pageOrderPlugin = { rules: { 'defined-before': definedBefore } };
