// The scan that decides which glyphs the icon font subset keeps (tools/icon-names.mjs): names
// written out and names built by scripts are found, in any folder layout, and what it cannot
// account for is reported instead of being left out. The icon style sheet cut down to those names
// keeps the licence, the base rule and their rules, and no face.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { iconCodePoints, iconNamesIn, iconStyleSheet, pageIconNames } from '../../tools/icon-names.mjs';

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

describe('the icon style sheet cut down to some names', () => {
  const SHEET =
    '/*!\n * Icons v1 (licence)\n */@font-face{font-family:icons;src:url("fonts/icons.woff2") format("woff2")}' +
    '.bi::before,[class*=" bi-"]::before,[class^=bi-]::before{display:inline-block;font-family:icons!important}' +
    '.bi-alarm::before{content:"\\f101"}.bi-sun::before{content:"\\f5a2"}.bi-sun-fill::before{content:"\\f5a1"}\n';
  const BASE =
    '.bi::before,[class*=" bi-"]::before,[class^=bi-]::before{display:inline-block;font-family:icons!important}';
  const cases = [
    // [what, sheet, names, the sheet expected, or the error]
    [
      'the licence, the base rule and the names’ rules in the sheet’s order, without the face',
      SHEET,
      ['sun', 'alarm'],
      `/*!\n * Icons v1 (licence)\n */\n${BASE}.bi-alarm::before{content:"\\f101"}.bi-sun::before{content:"\\f5a2"}\n`,
    ],
    ['no names: the base rule alone', SHEET, [], `/*!\n * Icons v1 (licence)\n */\n${BASE}\n`],
    ['a name the sheet lacks', SHEET, ['sun', 'moon'], /no rule for bi-moon/],
    ['a rule inside an at-rule', `${SHEET}@media print{.bi::before{display:none}}`, ['sun'], /cannot be read from/],
    ['an at-rule other than the face', `${SHEET}@import "more.css" {}`, ['sun'], /holds @import/],
  ];
  for (const [what, sheet, names, expected] of cases) {
    it(what, () => {
      if (expected instanceof RegExp) assert.throws(() => iconStyleSheet(sheet, names), expected);
      else assert.equal(iconStyleSheet(sheet, names), expected);
    });
  }

  it('the real sheet cut to the page’s icons: each icon’s code point, one base rule, no face', () => {
    const full = readFileSync(path.join(ASSETS, 'css/bootstrap-icons.min.css'), 'utf8');
    const { names } = pageIconNames(ASSETS, KNOWN);
    const cut = iconStyleSheet(full, names);
    assert.deepEqual(iconCodePoints(cut), new Map(names.map((name) => [name, KNOWN.get(name)])));
    assert.doesNotMatch(cut, /@font-face/);
    assert.equal(cut.match(/font-family:bootstrap-icons!important/g)?.length, 1);
    assert.ok(cut.startsWith('/*!\n * Bootstrap Icons'), cut.slice(0, 80));
    assert.ok(cut.length < full.length / 20, `${cut.length} of ${full.length} bytes`);
  });
});
