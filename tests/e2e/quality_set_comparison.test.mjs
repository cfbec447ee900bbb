// Browser tests of Compare's query-set mode: every query run in A and in B with its progress, the
// means and the queries from least to most alike, "Open" showing one query's comparison and its
// address, judgments optional in either format, and a cancel that stops sending searches.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { QUERY, RANKED_MODEL } from './quality_page.mjs';
import { openDashboard, tabShown, withStack } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

async function openCompare(model = RANKED_MODEL) {
  await stack.daemon.setModel(model);
  const page = await openDashboard(stack, '#/compare', { ready: tabShown('compare') });
  await page.locator('#compare-namespace-b option[value="beta"]').waitFor({ state: 'attached' });
  await page.selectOption('#compare-namespace-a', 'alpha');
  await page.selectOption('#compare-namespace-b', 'beta');
  await page.uncheck('#compare-rerank-b');
  return page;
}

const rowsShown = (page) =>
  page.$$eval('.compare-set-list > li', (items) =>
    items.map((item) => [
      item.querySelector('.compare-set-query').textContent,
      item.querySelector('.compare-set-figures')?.textContent ?? '',
    ]),
  );

describe('Compare: a whole query set', () => {
  it('runs every query in A and B, lists them least alike first, and opens one', async () => {
    // alpha answers p q r s t, beta r p u q s for the full query; a shorter query orders them
    // otherwise. Judgments are optional and ignored.
    const page = await openCompare();
    await page.fill(
      '#compare-set-queries',
      [
        JSON.stringify({ query: QUERY, relevant: ['p'] }),
        'not json',
        JSON.stringify({ query: `${QUERY} again` }),
        JSON.stringify({ query: 'alpha bravo' }),
      ].join('\n'),
    );
    await page.click('#compare-set-form button[type="submit"]');
    await page.locator('.compare-set-list').waitFor();
    const progress = page.getByRole('progressbar', { name: 'Comparison progress' });
    assert.equal(await progress.getAttribute('aria-valuenow'), '6');
    assert.equal(await page.textContent('#compare-set-progress-text'), '6 of 6 searches');
    const searches = await stack.daemon.calls('search');
    assert.equal(searches.length, 6);
    assert.deepEqual(
      new Set(searches.map((c) => JSON.stringify(c.params.slice(1)))),
      new Set(['[10,"alpha",false]', '[10,"beta",false]']),
    );
    assert.match(await page.textContent('#compare-set-results'), /1 line\(s\) left out, first: line 2: not JSON/);

    const rows = await rowsShown(page);
    assert.equal(rows.length, 3);
    // Least alike first: the RBO shown never falls down the list.
    const rbo = rows.map(([, figures]) => Number(/RBO ([\d.]+)/.exec(figures)[1]));
    assert.deepEqual(
      rbo,
      [...rbo].sort((x, y) => x - y),
    );
    assert.ok(new Set(rbo).size > 1, `the queries differ in how alike they are: ${rbo}`);
    const full = rows.find(([query]) => query === QUERY);
    assert.match(full[1], /^Overlap 4 of 5 · Jaccard 0\.67 · RBO /);
    const mean = (rbo.reduce((s, v) => s + v, 0) / rbo.length).toFixed(2);
    assert.match(await page.textContent('.compare-set-means'), new RegExp(`RBO ${mean.replace('.', '\\.')}`));
    assert.match(await page.textContent('.compare-set-means'), /over 3 of 3 queries/);

    // "Open" shows that query's single comparison, with its address.
    const first = rows[0][0];
    await page.locator('.compare-set-list > li').first().getByRole('button', { name: 'Open' }).click();
    await page.locator('#compare-results .compare-summary').waitFor();
    assert.equal(await page.inputValue('#compare-query'), first);
    const address = new URLSearchParams(new URL(page.url()).hash.split('?')[1]);
    assert.deepEqual(Object.fromEntries(address), { q: first, k: '10', a: 'alpha', ra: '0', b: 'beta', rb: '0' });
    // The set's results stay below.
    assert.equal((await rowsShown(page)).length, 3);
  });

  it('reads a CSV set with a query column only', async () => {
    const page = await openCompare();
    await page.fill('#compare-set-queries', `query\n"${QUERY}"\n`);
    await page.click('#compare-set-form button[type="submit"]');
    await page.locator('.compare-set-list').waitFor();
    assert.deepEqual(
      (await rowsShown(page)).map(([query]) => query),
      [QUERY],
    );
  });

  it('Cancel stops the comparison and keeps the queries compared so far', async () => {
    const page = await openCompare();
    await stack.daemon.override('search', { delayMs: 300 });
    await page.fill(
      '#compare-set-queries',
      Array.from({ length: 10 }, (_, i) => JSON.stringify({ query: `${QUERY} ${i}` })).join('\n'),
    );
    await page.click('#compare-set-form button[type="submit"]');
    await page.waitForFunction(() => Number(document.getElementById('compare-set-progress').ariaValueNow) >= 2);
    await page.click('#compare-set-cancel');
    await page.locator('.compare-set-means').waitFor();
    assert.match(await page.textContent('#compare-set-progress-text'), /^\d+ of 20 searches \(cancelled\)$/);
    assert.match(await page.textContent('.compare-set-means'), /\d+ not run \(cancelled\)/);
    assert.equal(await page.isDisabled('#compare-set-cancel'), true);
    const sent = (await stack.daemon.calls('search')).length;
    assert.ok(sent < 20, `${sent} searches sent`);
    await new Promise((resolve) => setTimeout(resolve, 700));
    assert.equal((await stack.daemon.calls('search')).length, sent);
  });
});
