// The page's icons against the icon style sheet and font it loads, which the build cuts down to the
// icons the page names: every icon that shows anywhere — each tab, each kind of toast, both themes,
// the KVS tree, the API reference — has its rule in that style sheet and its glyph in that font,
// and neither the full icon style sheet nor the full font is fetched.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { withStack, openDashboard } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });
const SUBSET_PATH = '/embedder/fonts/bootstrap-icons-page.woff2';
const SUBSET_CSS_PATH = '/embedder/css/bootstrap-icons-page.css';
const ROUTES = ['search', 'embed', 'rerank', 'add-docs', 'kvs', 'logs', 'docs', 'compare', 'evaluate'];

// The code points of a font's character map, as fontTools (the subsetter's own library) reads it:
// its ttx tool dumps the cmap table as XML, one <map code="0xf5a2" .../> per character.
function fontCodePoints(bytes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'icon-font-'));
  try {
    const file = path.join(dir, 'font.woff2');
    writeFileSync(file, bytes);
    const xml = execFileSync('ttx', ['-q', '-t', 'cmap', '-o', '-', file], { encoding: 'utf8' });
    return new Set([...xml.matchAll(/<map code="(0x[0-9a-f]+)"/g)].map((m) => Number(m[1])));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Before the page's first script: every "bi-*" class that is ever put on an element is kept in
// window.__iconClasses, whether it came with the markup or from a script.
function recordIconClasses() {
  const seen = new Set();
  window.__iconClasses = seen;
  const note = (element) => {
    for (const name of element.classList ?? []) if (name.startsWith('bi-')) seen.add(name);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') note(record.target);
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        note(node);
        node.querySelectorAll('[class*="bi-"]').forEach(note);
      }
    }
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

describe('icon style sheet and font subsets', () => {
  it('hold the rule and the glyph of every icon the page shows, and are the only ones fetched', async () => {
    // The recorder goes in before the page's scripts run: installed, then the page loaded again.
    const dashboard = await openDashboard(stack, '#/search');
    await dashboard.addInitScript(recordIconClasses);
    await dashboard.reload();
    await dashboard.waitForFunction(() => window._connectionStatusState === 'connected');

    for (const route of ROUTES) {
      await dashboard.evaluate((r) => (location.hash = `#/${r}`), route);
      await dashboard.locator(`[data-route="${route}"].active`).waitFor();
      await dashboard.waitForLoadState('networkidle');
    }
    await dashboard.click('#theme-toggle-btn');
    await dashboard.click('#theme-toggle-btn');
    // Every kind of toast, through the page's own function (its icon name is built in a script).
    await dashboard.evaluate(() => ['success', 'error', 'warning', 'info'].forEach((kind) => showToast(kind, kind)));

    const icons = await dashboard.evaluate(async () => {
      await document.fonts.ready;
      const probe = document.createElement('i');
      document.body.append(probe);
      const used = [...window.__iconClasses].sort().map((name) => {
        probe.className = `bi ${name}`;
        const content = getComputedStyle(probe, '::before').content;
        return { name, point: content.length === 3 ? content.codePointAt(1) : null, content };
      });
      probe.remove();
      const fetched = performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname);
      return {
        used,
        fonts: fetched.filter((p) => /\.woff2?$/.test(p)),
        iconSheets: fetched.filter((p) => /bootstrap-icons.*\.css$/.test(p)),
        sheets: [...document.styleSheets].map((sheet) => new URL(sheet.href).pathname),
      };
    });
    // The recorder saw icons of the markup, of the API reference and of a built toast name.
    const names = icons.used.map((icon) => icon.name);
    for (const expected of ['bi-sun', 'bi-server', 'bi-info-circle-fill', 'bi-check-circle-fill']) {
      assert.ok(names.includes(expected), `${expected} among ${names.join(' ')}`);
    }

    // An icon class without a rule in the page's icon style sheet draws nothing. The icon sheet
    // stands where the full one stood: after Bootstrap's, before Unpoly's and the page's own,
    // whose @font-face gives the icons their font.
    assert.deepEqual(icons.iconSheets, [SUBSET_CSS_PATH]);
    assert.deepEqual(icons.sheets, [
      '/embedder/css/bootstrap.min.css',
      '/velk-bootstrap-bridge.css',
      SUBSET_CSS_PATH,
      '/embedder/css/unpoly.min.css',
      '/embedder/css/dashboard.css',
    ]);
    assert.deepEqual(
      icons.used.filter((icon) => icon.point === null).map((icon) => `${icon.name} ${icon.content}`),
      [],
      `icons the page shows without a rule in ${SUBSET_CSS_PATH}`,
    );

    const response = await fetch(stack.origin + SUBSET_PATH);
    assert.equal(response.status, 200);
    const inFont = fontCodePoints(Buffer.from(await response.arrayBuffer()));
    const missing = icons.used.filter((icon) => !inFont.has(icon.point));
    assert.deepEqual(
      missing.map((icon) => `${icon.name} ${icon.content}`),
      [],
      'icons the page shows without a glyph in its font',
    );
    // A glyph missing from the face would also send the browser to the icon style sheet's own face.
    assert.deepEqual(icons.fonts, [SUBSET_PATH]);
  });
});
