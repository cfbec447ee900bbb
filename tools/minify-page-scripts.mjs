// Build step: the page's scripts as the page holds them, without comments and layout.
//
//   node tools/minify-page-scripts.mjs <out-dir> <list-out.txt>
//
// Every script that assets/page/manifest.json lists is read from assets/page/, reprinted by terser
// without its comments and white space, and written to <out-dir> under the same relative name,
// where embed_assets takes the page's inline scripts from. Nothing else changes: no name is
// renamed and no expression rewritten (compress and mangle are off), because the page's classic
// scripts share their top-level names across <script> elements and the tests call page globals.
// The sources in git stay readable; only the build's copies are cut down. <list-out.txt> gets one
// line per script with its size before and after, for a reader of the build.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { pageFileUrl, pageScripts } from './page-manifest.mjs';

// Reprinting only: the syntax tree that comes out is the one that went in.
const TERSER_OPTIONS = {
  compress: false,
  mangle: false,
  module: false,
  ecma: 2022,
  format: {
    comments: false,
    // terser's default puts a function handed to a call in parentheses, for engines that parse
    // it lazily; the page's scripts are small enough not to care.
    wrap_func_args: false,
    // An inline script ends at "</script": terser writes it as "<\/script" inside strings.
    inline_script: true,
  },
};

let terser = null;

/** Loads terser from node_modules, or explains how to get it. */
async function loadTerser() {
  if (terser) return terser;
  try {
    terser = await import('terser');
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND') throw error;
    throw new Error(
      'terser is not installed in node_modules (a dev dependency of package.json): run scripts/install-deps',
    );
  }
  return terser;
}

/**
 * One page script without its comments and white space; `name` only labels a syntax error. The
 * result ends with a line feed, so the page's scripts joined in one element stay apart.
 */
export async function minifyPageScript(source, name = 'script') {
  const { minify } = await loadTerser();
  let code;
  try {
    ({ code } = await minify(source, TERSER_OPTIONS));
  } catch (error) {
    const where = error.line ? `:${error.line}:${error.col}` : '';
    throw new Error(`${name}${where}: ${error.message}`);
  }
  // terser cannot escape the raw text of a tagged template, which the tag reads as written.
  if (/<\/script/i.test(code)) throw new Error(`${name}: holds "</script", which would end the page's inline script`);
  return `${code}\n`;
}

async function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: node tools/minify-page-scripts.mjs <out-dir> <list-out.txt>');
    process.exit(2);
  }
  const [outDir, listFile] = argv;
  const lines = [];
  for (const name of pageScripts) {
    const source = readFileSync(pageFileUrl(name), 'utf8');
    const minified = await minifyPageScript(source, `assets/page/${name}`);
    const out = path.join(outDir, name);
    mkdirSync(path.dirname(out), { recursive: true });
    writeFileSync(out, minified);
    lines.push(`${name} ${Buffer.byteLength(source)} -> ${Buffer.byteLength(minified)}\n`);
  }
  mkdirSync(path.dirname(listFile), { recursive: true });
  writeFileSync(listFile, lines.join(''));
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  try {
    await main(process.argv.slice(2));
  } catch (error) {
    console.error(`minify-page-scripts: ${error.message}`);
    process.exit(1);
  }
}
