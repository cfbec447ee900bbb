// Build step: the icon font and the icon style sheet cut down to the icons the dashboard names.
//
//   node tools/icon-subset.mjs <assets-dir> <out.woff2> <names-out.txt> <out.css>
//
// Reads the icon names the page's sources use (tools/icon-names.mjs says how), looks their code
// points up in css/bootstrap-icons.min.css, and has fontTools' pyftsubset keep only those glyphs
// of fonts/bootstrap-icons.woff2, written again as WOFF2. <out.css> gets the style sheet's base
// rule and the rules of those icons only, without its @font-face (css/dashboard.css declares the
// face of the cut-down font). The names and code points go to <names-out.txt>, one per line, for
// a reader of the build. Any name the scan cannot account for fails the build.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { iconCodePoints, iconStyleSheet, pageIconNames } from './icon-names.mjs';

const [assetsDir, outFont, outNames, outCss] = process.argv.slice(2);
if (!outCss) {
  console.error('usage: node tools/icon-subset.mjs <assets-dir> <out.woff2> <names-out.txt> <out.css>');
  process.exit(2);
}

const iconCss = readFileSync(path.join(assetsDir, 'css/bootstrap-icons.min.css'), 'utf8');
const known = iconCodePoints(iconCss);
if (known.size === 0) {
  console.error('icon-subset: no icon rules found in css/bootstrap-icons.min.css');
  process.exit(1);
}
const { names, errors } = pageIconNames(assetsDir, known);
if (errors.length > 0) {
  console.error(`icon-subset: the page's icons cannot all be accounted for:\n  ${errors.join('\n  ')}`);
  process.exit(1);
}
if (names.length === 0) {
  console.error('icon-subset: the page names no icon; the sources were not found where expected');
  process.exit(1);
}

const hex = (point) => point.toString(16).toUpperCase();
const unicodes = names.map((name) => `U+${hex(known.get(name))}`).join(',');
try {
  execFileSync(
    'pyftsubset',
    [
      path.join(assetsDir, 'fonts/bootstrap-icons.woff2'),
      `--unicodes=${unicodes}`,
      '--flavor=woff2',
      '--layout-features=',
      '--no-hinting',
      '--desubroutinize',
      `--output-file=${outFont}`,
    ],
    { stdio: ['ignore', 'inherit', 'inherit'] },
  );
} catch (error) {
  console.error(`icon-subset: pyftsubset failed (Debian packages fonttools and python3-brotli): ${error.message}`);
  process.exit(1);
}
try {
  writeFileSync(outCss, iconStyleSheet(iconCss, names));
} catch (error) {
  console.error(`icon-subset: ${error.message}`);
  process.exit(1);
}
writeFileSync(outNames, names.map((name) => `bi-${name} U+${hex(known.get(name))}\n`).join(''));
