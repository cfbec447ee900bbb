// The scan that decides which glyphs the icon font subset keeps (tools/icon-names.mjs): names
// written out and names built by scripts are found, in any folder layout, and what it cannot
// account for is reported instead of being left out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { iconCodePoints, iconNamesIn, pageIconNames } from '../../tools/icon-names.mjs';

const ASSETS = path.resolve(import.meta.dirname, '../../assets');
const KNOWN = iconCodePoints(readFileSync(path.join(ASSETS, 'css/bootstrap-icons.min.css'), 'utf8'));

describe('icon names in one source', () => {
  const cases = [
    ['markup classes', '<i class="bi bi-search me-1"></i><i class="bi-trash">', ['search', 'trash'], 0],
    ['a script literal', "makeIcon('bi-key-fill', 'text-info')", ['key-fill'], 0],
    ['a JSON value', '{"icon": "bi-server"}', ['server'], 0],
    [
      'a template literal',
      "const s = { icon: 'info-circle-fill' };\nmakeIcon(`bi-${s.icon}`);",
      ['info-circle-fill'],
      0,
    ],
    ['a concatenation', "const k = 'check-circle';\nel.className = 'bi bi-' + k;", ['check-circle'], 0],
    ['a started name', 'const dir = \'down\';\nmakeIcon("bi-arrow-" + dir);', ['arrow-down'], 0],
    ['a word that only ends in bi-', 'combi-search data-bi-trash', [], 0],
    ['an unknown name', '<i class="bi bi-not-an-icon-at-all">', [], 1],
    ['a built name no literal completes', 'makeIcon(`bi-${other.icon}`)', [], 1],
  ];
  for (const [name, text, expected, errorCount] of cases) {
    it(name, () => {
      const found = iconNamesIn(text, KNOWN, 'case.js');
      assert.deepEqual([...found.names].sort(), expected);
      assert.equal(found.errors.length, errorCount, found.errors.join('\n'));
    });
  }
});

describe('icon names of a page', () => {
  it('reads every folder of the assets, skips the vendored builds and maps names to code points', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'icon-names-'));
    try {
      mkdirSync(path.join(dir, 'page/shell/deep'), { recursive: true });
      mkdirSync(path.join(dir, 'js'));
      writeFileSync(path.join(dir, 'index.html'), '<i class="bi bi-sun"></i>');
      writeFileSync(path.join(dir, 'page/shell/deep/panel.html'), '<i class="bi bi-moon-stars"></i>');
      writeFileSync(path.join(dir, 'page/shell/tabs.js'), "makeIcon('bi-cpu');");
      writeFileSync(path.join(dir, 'page/reference.json'), '{"icon": "bi-box"}');
      writeFileSync(path.join(dir, 'js/library.min.js'), "'bi-alarm'");
      writeFileSync(path.join(dir, 'page/notes.txt'), 'bi-bell');
      assert.deepEqual(pageIconNames(dir, KNOWN), { names: ['box', 'cpu', 'moon-stars', 'sun'], errors: [] });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    assert.equal(KNOWN.get('sun'), 0xf5a2);
    assert.ok(KNOWN.size > 2000, `${KNOWN.size} icons in the style sheet`);
  });

  it('finds the toast icons that the page only builds in a script', () => {
    const { names, errors } = pageIconNames(ASSETS, KNOWN);
    assert.deepEqual(errors, []);
    for (const name of ['info-circle-fill', 'check-circle-fill', 'exclamation-triangle-fill']) {
      assert.ok(names.includes(name), name);
    }
  });
});
