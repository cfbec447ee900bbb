// Lint rules for the page's scripts and the JavaScript of the tests and tools; layout is left to
// prettier (.prettierrc.json), so only rules about meaning are on.
import js from '@eslint/js';
import globals from 'globals';
import { allPageGlobals, globalsBefore, pageOrderPlugin, pageScriptPaths } from './tools/eslint-page-order.mjs';

// The page's scripts are classic scripts in one document, run in the order of
// assets/page/manifest.json: each may use only the names of the scripts before it (and the browser's,
// and the few the manifest names as page-wide), which the page-order rule checks in place of no-undef.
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
    files: ['assets/page/**/*.js'],
    languageOptions: { sourceType: 'script' },
    plugins: { page: pageOrderPlugin },
    rules: {
      ...rules,
      'no-undef': 'off',
      'page/defined-before': 'error',
      // Used from another script of the page, which this rule cannot see.
      'no-unused-vars': ['error', { vars: 'local', ignoreRestSiblings: true }],
      'no-redeclare': ['error', { builtinGlobals: false }],
    },
  },
  // A script of the page that the manifest does not list knows only the browser's names.
  ...pageScriptPaths.map((file) => ({ files: [file], languageOptions: { globals: globalsBefore(file.slice(12)) } })),
  {
    files: ['assets/js/connection-status.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser, bootstrap: 'readonly' } },
    rules,
  },
  {
    // Functions handed to page.evaluate run in the browser, next to the page's own globals.
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser, ...allPageGlobals } },
    rules,
  },
];
