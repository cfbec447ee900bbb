// The page keeps the site's content-security policy: the header names by hash exactly the inline
// scripts of the page served, and a walk through every tab, the dialogs, the API console, the
// similarity view, the toasts and the connection popover raises no violation; a style element,
// which the page never uses, is refused.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { directivesOf } from './lib/site-policy.mjs';
import { sendFromApiConsole, withStack } from './lib/stack.mjs';
import { pageTabs } from '../../tools/page-manifest.mjs';

const stack = withStack({ prefix: '/embedder' });

// The page on a route, with every content-security-policy violation recorded from before its
// first script runs.
async function openWatched(hash = '') {
  const page = await stack.newPage();
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.effectiveDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    );
  });
  const response = await page.goto(stack.url + hash);
  await page.waitForFunction(() => document.readyState === 'complete');
  return { page, response };
}

const violations = (page) => page.evaluate(() => window.__violations);

async function submitAndWait(page, form, results) {
  await page.click(`#${form} button[type="submit"]`);
  await page.locator(`#${results} .alert`).first().waitFor();
}

// What a user does on a tab; the walk visits every tab of the tab bar, in its order, and only
// looks at one that has nothing here.
const TAB_USE = new Map([
  [
    'search',
    async (page) => {
      await page.fill('#search-query', 'fox');
      await submitAndWait(page, 'search-form', 'search-results');
      await page.getByRole('button', { name: 'Show on map' }).click();
      await page.locator('#search-results .result-map-frame svg').waitFor();
      await page.locator('#search-results .result-map-frame').focus();
      await page.keyboard.press('ArrowRight');
      await page.locator('#search-results .result-map-tip:not([hidden])').waitFor();
      // Scores before reranking, then the hits similar to the first result.
      await page.getByLabel('Show scores before reranking').check();
      await submitAndWait(page, 'search-form', 'search-results');
      await page.locator('#search-results .rerank-before').first().waitFor();
      await page.locator('#search-results button.find-similar').first().click();
      await page.locator('#search-results .similar-panel > [role="status"]:not(:has(.spinner-border))').waitFor();
    },
  ],
  [
    'embed',
    async (page) => {
      await page.fill('#embed-texts', 'a quick brown fox\na quick red fox');
      await submitAndWait(page, 'embed-form', 'embed-results');
      await page.locator('#embed-results .similarity svg').waitFor();
    },
  ],
  ['rerank', (page) => submitAndWait(page, 'rerank-form', 'rerank-results')],
  [
    'add-docs',
    async (page) => {
      await submitAndWait(page, 'add-docs-form', 'add-docs-results');
      await page.setInputFiles('#import-file', {
        name: 'docs.jsonl',
        mimeType: 'text/plain',
        buffer: Buffer.from('{"id":"i1","text":"a fox"}\nnot json\n'),
      });
      await page.click('#import-form button[type="submit"]');
      await page.locator('#import-results .alert').waitFor();
    },
  ],
  [
    'compare',
    async (page) => {
      await page.fill('#compare-query', 'fox');
      await page.click('#compare-form button[type="submit"]');
      await page.locator('#compare-results .compare-summary').waitFor();
      await page.locator('#compare-results button.find-similar').first().click();
      await page.locator('#compare-results .similar-panel > [role="status"]:not(:has(.spinner-border))').waitFor();
      await page.fill('#compare-set-queries', '{"query": "fox"}\n{"query": "quick fox"}');
      await page.click('#compare-set-form button[type="submit"]');
      await page.locator('.compare-set-list').getByRole('button', { name: 'Open' }).first().click();
      await page.locator('#compare-results .compare-summary').waitFor();
    },
  ],
  [
    'evaluate',
    async (page) => {
      await page.fill('#evaluate-query-set', '{"query": "fox", "relevant": ["1"]}');
      await page.click('#evaluate-form button[type="submit"]');
      await page.locator('#evaluate-results table').waitFor();
      await page.locator('#evaluate-results details summary').first().click();
      // A relevance mark written, then the judgments panel with that query opened.
      const marks = page.locator('#evaluate-results .relevance-marks').first();
      await marks.getByRole('button', { name: 'Relevant', exact: true }).click();
      await marks.locator('[aria-pressed="true"]').waitFor();
      await page.click('#evaluate-judgments-reload');
      await page.locator('.judgment-row summary').first().click();
      await page.locator('.judgment-grades select').first().waitFor();
      // The runs kept, drawn; then two runs compared.
      await page.locator('#evaluate-runs-chart .runs-chart svg').first().waitFor();
      // A second run of the same set; the chart is cleared first so that the wait sees it redrawn.
      await page.evaluate(() => document.getElementById('evaluate-runs-chart').replaceChildren());
      await page.click('#evaluate-form button[type="submit"]');
      await page.locator('#evaluate-runs-chart .runs-chart svg').first().waitFor();
      await page.getByRole('button', { name: 'Compare runs' }).click();
      await page.locator('.run-comparison-list').waitFor();
    },
  ],
  ['kvs', (page) => page.waitForFunction(() => /config/.test(document.getElementById('kvs-content').textContent))],
  [
    'docs',
    async (page) => {
      await sendFromApiConsole(page);
      await page.click('#api-history-toggle');
      await page.locator('#api-history-list li').first().waitFor();
    },
  ],
  ['logs', (page) => page.locator('#logs-content > *').first().waitFor()],
]);

describe('content-security policy', () => {
  it('names by hash exactly the inline scripts of the page served', async () => {
    const { page, response } = await openWatched();
    const allowed = directivesOf((await response.allHeaders())['content-security-policy'])['script-src'];
    // The browser's own reading of the page: the text of each inline script it would run.
    const scripts = await page.evaluate(() =>
      [...document.scripts]
        .filter((s) => !s.src && ['', 'text/javascript', 'module'].includes(s.type))
        .map((s) => s.text),
    );
    assert.ok(scripts.length > 10, `the page has its inline scripts: ${scripts.length}`);
    const hashes = scripts.map((s) => `'sha256-${createHash('sha256').update(s, 'utf8').digest('base64')}'`);
    assert.deepEqual(
      [...new Set(hashes)].sort(),
      allowed.filter((s) => s !== "'self'").sort(),
      'a page script without its hash in the header, or a hash for no script',
    );
    assert.deepEqual(await violations(page), []);
  });

  it('raises no violation on any tab, in the dialogs, the toasts or the connection popover', async () => {
    const { page } = await openWatched('#/search');
    for (const { route } of pageTabs) {
      await page.click(`[data-route="${route}"]`);
      await page.locator(`[data-route="${route}"].active`).waitFor();
      await TAB_USE.get(route)?.(page);
      assert.deepEqual(await violations(page), [], `on the ${route} tab`);
    }

    await page.click('#namespace-add-btn');
    await page.locator('#createNamespaceModal.show').waitFor();
    await page.click('#ns-create-btn');
    await page.locator('#ns-create-error:not(.d-none)').waitFor();
    await page.click('#createNamespaceModal .btn-secondary');
    await page.locator('#createNamespaceModal').waitFor({ state: 'hidden' });
    await page.selectOption('#namespace-select', 'notes');
    await page.click('#namespace-delete-btn');
    await page.locator('#deleteNamespaceModal.show').waitFor();
    await page.click('#deleteNamespaceModal .btn-secondary');
    await page.locator('#deleteNamespaceModal').waitFor({ state: 'hidden' });
    await page.evaluate(() => ['success', 'error'].forEach((type) => showToast(`A ${type} toast`, type, 60000)));

    // The popover's "Recheck now" button runs a check at once and closes the popover.
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    await page.click('#status-dot');
    const recheck = page.locator('.popover button', { hasText: '↺ Recheck now' });
    await recheck.waitFor();
    const checked = page.waitForRequest(`${stack.url}health`);
    await recheck.click();
    await checked;
    await page.locator('.popover').waitFor({ state: 'detached' });
    assert.deepEqual(await violations(page), [], 'in the dialogs, the toasts and the popover');
    assert.deepEqual(
      page.consoleErrors.filter((e) => /Content Security Policy/i.test(e)),
      [],
    );

    // The record is live: a script the page did not ship is refused and recorded.
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__ran = true';
      document.body.append(script);
    });
    await page.waitForFunction(() => window.__violations.length > 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  });

  it('refuses a style element, which the page never uses, and applies style attributes, which it does', async () => {
    const { page } = await openWatched();
    const applied = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.id = 'style-probe';
      probe.setAttribute('style', 'width: 17px');
      const style = document.createElement('style');
      style.textContent = '#style-probe { height: 23px }';
      document.body.append(probe, style);
      const box = getComputedStyle(probe);
      return { width: box.width, height: box.height };
    });
    assert.deepEqual(applied, { width: '17px', height: '0px' });
    await page.waitForFunction(() => window.__violations.length > 0);
    assert.deepEqual(
      (await violations(page)).map((v) => v.split(' ')[0]),
      ['style-src-elem'],
    );
  });
});
