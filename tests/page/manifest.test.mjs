// The manifest is the page's only list of its files: a file it does not name would silently drop
// out of the page (or never be linted or tested in its place), and one named twice would run twice.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { pageBlocks, pageFileUrl, pageScripts } from '../../tools/page-manifest.mjs';

const pageDir = fileURLToPath(pageFileUrl(''));
const pageFiles = fs
  .readdirSync(pageDir, { recursive: true })
  .filter((name) => /\.(js|html|json)$/.test(name) && name !== 'manifest.json');

test('every file of assets/page is placed by the manifest, and none twice', () => {
  const markup = pageBlocks.flatMap((block) => [block.markup, block.data?.file].filter(Boolean));
  const included = markup.flatMap((file) =>
    [...fs.readFileSync(pageFileUrl(file), 'utf8').matchAll(/<!-- @include page\/(\S+) -->/g)].map((m) => m[1]),
  );
  const placed = [...pageScripts, ...markup, ...included];
  assert.deepEqual(
    placed.filter((file, i) => placed.indexOf(file) !== i),
    [],
  );
  assert.deepEqual(pageFiles.filter((file) => !placed.includes(file)).sort(), []);
});
