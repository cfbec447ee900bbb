// Lint rules for the page's scripts and the JavaScript of the tests and tools; layout is left to
// prettier (.prettierrc.json), so only rules about meaning are on.
import fs from 'node:fs';
import js from '@eslint/js';
import globals from 'globals';

// The page's scripts are classic scripts in one document (assets/index.html), so every top-level
// declaration of one, and every `window.name =`, is a global of the others. The names are read from
// the files, so a misspelt use of another script's function is still reported.
const PAGE_SCRIPTS = ['assets/page/', 'assets/page/lib/', 'assets/js/'].flatMap((dir) =>
  fs
    .readdirSync(new URL(dir, import.meta.url))
    .filter((name) => name.endsWith('.js') && !name.endsWith('.min.js'))
    .map((name) => new URL(dir + name, import.meta.url)),
);
const GLOBAL_NAME =
  /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)|\bwindow\.([A-Za-z_$][\w$]*)\s*=[^=]/gm;
const pageGlobals = Object.fromEntries(
  PAGE_SCRIPTS.flatMap((file) => [...fs.readFileSync(file, 'utf8').matchAll(GLOBAL_NAME)]).map((match) => [
    match[1] ?? match[2],
    'writable',
  ]),
);
// Written into the page's head by the server.
pageGlobals.BASE_PATH = 'readonly';

const rules = {
  ...js.configs.recommended.rules,
  eqeqeq: 'error',
  'no-var': 'error',
  'prefer-const': 'error',
  'no-unused-vars': ['error', { ignoreRestSiblings: true }],
};

export default [
  { ignores: ['assets/js/*.min.js', 'build/', 'node_modules/', 'test-results/'] },
  {
    files: ['assets/page/*.js', 'assets/page/lib/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, ...pageGlobals, bootstrap: 'readonly', up: 'readonly' },
    },
    rules: {
      ...rules,
      // Used from another script of the page, which this rule cannot see.
      'no-unused-vars': ['error', { vars: 'local', ignoreRestSiblings: true }],
      'no-redeclare': ['error', { builtinGlobals: false }],
    },
  },
  {
    files: ['assets/js/connection-status.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, bootstrap: 'readonly' } },
    rules,
  },
  {
    // Functions handed to page.evaluate run in the browser, next to the page's own globals.
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser, ...pageGlobals } },
    rules,
  },
];
