// Build-time generator of the nginx site's security headers: a content-security policy under which
// the page runs only its own script files and the inline scripts it holds, named by their SHA-256,
// plus nosniff, no-referrer and a same-origin opener policy. Also imported by the browser tests'
// nginx set-up.
//
//   node tools/site-headers.mjs <page-dir> <out-file>
//
// <page-dir> holds the page exactly as the server serves it, cut at its two base-path insertions
// (page_part0.html .. page_part2.html, written by embed_assets). The one inline script that holds
// the base path, the one setting BASE_PATH, differs with the mount prefix, so the site names its
// hash in the variable $velk_embedder_ui_base_path_script_hash; every other inline script is
// hashed here, so a change of a page script needs no edit anywhere.

import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const BASE_PATH_HASH_VARIABLE = '$velk_embedder_ui_base_path_script_hash';
const PAGE_PARTS = ['page_part0.html', 'page_part1.html', 'page_part2.html'];
// Stands in for the base path while looking for the scripts that hold it; it holds no character
// that the server's escaping changes.
const SENTINEL = '/velk-base-path-sentinel-7f3a';

/** The server's HTML escaping of the base path (src/http/html_escape.cpp). */
export function htmlEscape(text) {
  const entities = { '&': '&amp;', '"': '&quot;', "'": '&#x27;', '<': '&lt;', '>': '&gt;' };
  return text.replace(/[&"'<>]/g, (c) => entities[c]);
}

/** The page's three fixed parts as the build wrote them. */
export function readPageParts(pageDir) {
  return PAGE_PARTS.map((name) => fs.readFileSync(path.join(pageDir, name), 'utf8'));
}

/** The page the server serves for a base path (no trailing "/"): the escaped base path goes in twice. */
export function servedPage(parts, basePath) {
  const escaped = htmlEscape(basePath);
  return parts[0] + escaped + parts[1] + escaped + parts[2];
}

// Script types the browser runs; any other type (application/json) is a data block, which a
// content-security policy does not govern.
const RUNNABLE_TYPES = new Set(['', 'text/javascript', 'application/javascript', 'module']);

/**
 * The text of every inline script the browser would run, in page order. A script element's text
 * ends at the first "</script" followed by white space, "/" or ">", whatever its case, as the
 * HTML parser reads it; line ends are normalised to "\n" as the parser does before hashing.
 */
export function inlineScripts(html) {
  const scripts = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script[\s/>]/gi)) {
    const attributes = m[1];
    if (/\bsrc\s*=/i.test(attributes)) continue;
    const type = /\btype\s*=\s*["']?([^"'\s>]*)/i.exec(attributes)?.[1] ?? '';
    if (!RUNNABLE_TYPES.has(type.toLowerCase())) continue;
    scripts.push(m[2].replace(/\r\n?/g, '\n'));
  }
  return scripts;
}

/** The CSP source expression for a script's text: 'sha256-<base64 of the SHA-256 of its UTF-8>'. */
export function scriptHash(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

function basePathScripts(parts) {
  const scripts = inlineScripts(servedPage(parts, SENTINEL));
  const withBase = scripts.filter((s) => s.includes(SENTINEL));
  if (withBase.length !== 1)
    throw new Error(`the page must hold exactly one inline script with the base path, not ${withBase.length}`);
  return { fixed: scripts.filter((s) => !s.includes(SENTINEL)), basePathScript: withBase[0] };
}

/** Hashes of the inline scripts that do not depend on the mount prefix, each once, in page order. */
export function fixedScriptHashes(parts) {
  return [...new Set(basePathScripts(parts).fixed.map(scriptHash))];
}

/** Hash of the script that sets BASE_PATH, for a site that mounts the page at `prefix`. */
export function basePathScriptHash(parts, prefix) {
  return scriptHash(basePathScripts(parts).basePathScript.replace(SENTINEL, htmlEscape(prefix)));
}

/** The nginx snippet: the headers on every answer, error answers included ("always"). */
export function securityHeaders(parts) {
  const policy = [
    "default-src 'none'",
    ["script-src 'self'", BASE_PATH_HASH_VARIABLE, ...fixedScriptHashes(parts)].join(' '),
    // Style sheets come from the site only; the page never uses a style element. Its markup and
    // scripts (its own, Bootstrap's and Unpoly's) set style attributes. A browser that predates
    // style-src-attr reads style-src alone and refuses style attributes too.
    "style-src 'self'",
    "style-src-attr 'unsafe-inline'",
    // Bootstrap draws some form controls with data: images in its style sheet.
    "img-src 'self' data:",
    "font-src 'self'",
    "connect-src 'self'",
    // The desktop shell frames the page from the same origin; nothing else may.
    "frame-ancestors 'self'",
    "base-uri 'self'",
    "form-action 'self'",
  ].join('; ');
  return [
    '# Generated by tools/site-headers.mjs from the page this build serves. Do not edit: every build',
    '# writes it anew. Included by the velk-embedder-ui nginx site, which sets',
    `# ${BASE_PATH_HASH_VARIABLE} for its mount prefix.`,
    `add_header Content-Security-Policy "${policy}" always;`,
    'add_header X-Content-Type-Options "nosniff" always;',
    'add_header Referrer-Policy "no-referrer" always;',
    // A page of another origin that opens the dashboard keeps no handle on its window, so it
    // cannot steer it (change its address again and again) once opened.
    'add_header Cross-Origin-Opener-Policy "same-origin" always;',
    '',
  ].join('\n');
}

function main(argv) {
  if (argv.length !== 2) {
    console.error('usage: node tools/site-headers.mjs <page-dir> <out-file>');
    process.exit(2);
  }
  const [pageDir, outFile] = argv;
  const text = securityHeaders(readPageParts(pageDir));
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, text);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  try {
    main(process.argv.slice(2));
  } catch (err) {
    console.error(`site-headers: ${err.message}`);
    process.exit(1);
  }
}
