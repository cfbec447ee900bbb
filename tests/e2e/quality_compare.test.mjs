// Browser tests of the Compare tab: both searches sent at once, each hit's relation to the other
// list, the overlap figures, the address that reopens and reruns a comparison (and, arriving
// while the page is open, only fills the form), one side failing
// alone, hostile answers shown as text, and the whole form worked by keyboard.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { QUERY, RANKED_MODEL as MODEL } from './quality_page.mjs';
import { assertNotPwned, hostileString, openDashboard, tabShown, withStack } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const ADDRESS = `#/compare?q=${QUERY.replaceAll(' ', '+')}&k=10&a=alpha&ra=0&b=beta&rb=1`;

// What the results area shows: per column its heading, latency and hits as "rank id relation".
function shownComparison(page) {
  return page.evaluate(() => ({
    summary: document.querySelector('#compare-results .compare-summary')?.textContent,
    columns: [...document.querySelectorAll('#compare-results .compare-side')].map((column) => ({
      heading: column.querySelector('h6').textContent,
      latency: column.querySelector('.compare-latency')?.textContent,
      hits: [...column.querySelectorAll('li')].map((li) =>
        [...li.querySelector('div').children].map((el) => el.textContent).join(' '),
      ),
      error: column.querySelector('.alert-danger')?.textContent,
    })),
  }));
}

async function waitForComparison(page) {
  await page.locator('#compare-results .compare-summary').waitFor();
  return shownComparison(page);
}

function openCompare(hash = '#/compare') {
  return openDashboard(stack, hash, { ready: tabShown('compare') });
}

// Scores are the daemon's; the relations and figures were worked out by hand from the two orders
// (RBO: X = 0, 1, 2, 3, 4 over depths 1 to 5, (1/9)(0.405 + 0.486 + 0.492 + 0.472) + 0.472 = 0.68).
const EXPECTED_RELATIONS = {
  A: ['#1 p up 1', '#2 q up 2', '#3 r down 2', '#4 s up 1', '#5 t only in A'],
  B: ['#1 r up 2', '#2 p down 1', '#3 u only in B', '#4 q down 2', '#5 s down 1'],
};
const withoutScores = (hits) => hits.map((hit) => hit.replace(/ \d\.\d{4}/, ''));

describe('Compare tab', () => {
  it('runs both setups at once and shows what moved and how far the lists agree', async () => {
    await stack.daemon.setModel(MODEL);
    // Each search waits, so both being recorded before either answers shows they went out together.
    await stack.daemon.override('search', { delayMs: 400 });
    const page = await openCompare();
    await page.locator('#compare-namespace-b option[value="beta"]').waitFor({ state: 'attached' });
    await page.selectOption('#compare-namespace-a', 'alpha');
    await page.selectOption('#compare-namespace-b', 'beta');
    assert.equal(await page.isChecked('#compare-rerank-a'), false);
    assert.equal(await page.isChecked('#compare-rerank-b'), true);
    await page.fill('#compare-query', `  ${QUERY} `);
    await page.press('#compare-query', 'Enter');
    const shown = await waitForComparison(page);

    const calls = await stack.daemon.calls('search');
    assert.deepEqual(
      calls.map((c) => c.params).sort((x, y) => x[2].localeCompare(y[2])),
      [
        [QUERY, 10, 'alpha', false],
        [QUERY, 10, 'beta', true],
      ],
    );
    assert.ok(Math.abs(calls[0].at - calls[1].at) < 400, 'the second search was sent before the first answered');

    assert.equal(shown.summary, 'Overlap 4 of 5 · Jaccard 0.67 · RBO 0.68');
    assert.deepEqual(
      shown.columns.map((c) => c.heading),
      ['A: alpha', 'B: beta + rerank'],
    );
    for (const column of shown.columns) assert.match(column.latency, /^\d+ ms$/);
    assert.deepEqual(withoutScores(shown.columns[0].hits), EXPECTED_RELATIONS.A);
    assert.deepEqual(withoutScores(shown.columns[1].hits), EXPECTED_RELATIONS.B);
    // Every hit shows its score and the start of its text.
    assert.match(shown.columns[0].hits[0], /^#1 p 0\.\d{4} up 1$/);
    assert.equal(
      await page
        .locator('#compare-results .compare-side')
        .first()
        .locator('li')
        .first()
        .locator('.text-muted')
        .textContent(),
      `${QUERY} and more words`,
    );
    // The relation is a word in the list item, so a screen reader reads it with the hit.
    const snapshot = await page.locator('#compare-results .compare-side').nth(1).ariaSnapshot();
    assert.match(snapshot, /listitem:\s+- text: "?#3 u .*only in B/);

    // The address now holds the whole setup, as a new history entry.
    assert.equal(await page.evaluate(() => location.hash), ADDRESS);
    await page.goBack();
    await page.waitForFunction(() => location.hash === '#/compare');
  });

  it('opens a copied address with the same setup and runs it; an address arriving later fills the form and waits for a click', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openCompare(ADDRESS);
    const shown = await waitForComparison(page);
    assert.equal(shown.summary, 'Overlap 4 of 5 · Jaccard 0.67 · RBO 0.68');
    assert.deepEqual(withoutScores(shown.columns[1].hits), EXPECTED_RELATIONS.B);
    assert.deepEqual(
      await page.evaluate(() => {
        const f = document.getElementById('compare-form').elements;
        return [
          f.query.value,
          f.top_k.value,
          f.namespace_a.value,
          f.rerank_a.checked,
          f.namespace_b.value,
          f.rerank_b.checked,
        ];
      }),
      [QUERY, '10', 'alpha', false, 'beta', true],
    );
    // Opening the address added no history entry of its own.
    assert.equal(await page.evaluate(() => location.hash), ADDRESS);

    // A second comparison with top K 5, then addresses that arrive while the page is open: back to
    // the first, and a location set from outside (as a window that opened this one can). Each
    // fills the form and sends nothing until the user presses Compare.
    await page.selectOption('#compare-top-k', '5');
    await page.click('#compare-form button[type="submit"]');
    await page.waitForFunction(() => location.hash.includes('&k=5&'));
    await page.locator('#compare-form button[type="submit"]:not([disabled])').waitFor();
    const formNow = () =>
      page.evaluate(() => {
        const f = document.getElementById('compare-form').elements;
        return [f.query.value, f.top_k.value, f.namespace_a.value, f.rerank_b.checked];
      });
    const before = (await stack.daemon.calls('search')).length;
    const arrivals = [
      [() => page.goBack(), [QUERY, '10', 'alpha', true]],
      [
        () => page.evaluate(() => (location.hash = '#/compare?q=planted&k=20&a=beta&ra=1&b=alpha&rb=0')),
        ['planted', '20', 'beta', false],
      ],
    ];
    for (const [arrive, filled] of arrivals) {
      await arrive();
      await page.waitForFunction((k) => document.getElementById('compare-top-k').value === k, filled[1]);
      assert.deepEqual(await formNow(), filled);
      assert.equal(await page.locator('#compare-results').textContent(), 'Press Compare to run this comparison.');
    }
    assert.equal((await stack.daemon.calls('search')).length, before);

    // The click runs what the form holds, and the address already names it.
    await page.click('#compare-form button[type="submit"]');
    await waitForComparison(page);
    const run = (await stack.daemon.calls('search')).slice(before);
    assert.deepEqual(
      run.map((c) => [c.params[0], c.params[1]]),
      [
        ['planted', 20],
        ['planted', 20],
      ],
    );
    assert.equal(await page.evaluate(() => location.hash), '#/compare?q=planted&k=20&a=beta&ra=1&b=alpha&rb=0');
  });

  it('shows a failing side’s error in its own column and the other side’s hits', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openCompare(`#/compare?q=${QUERY}&a=alpha&b=ghost&rb=1`);
    const shown = await waitForComparison(page);
    assert.equal(shown.summary, 'No overlap figures: side B failed.');
    assert.equal(shown.columns[1].heading, 'B: ghost + rerank');
    assert.equal(shown.columns[1].error, 'Namespace not found: ghost');
    assert.equal(shown.columns[0].error, undefined);
    assert.deepEqual(
      shown.columns[0].hits.map((hit) => hit.split(' ').slice(0, 2).join(' ')),
      ['#1 p', '#2 q', '#3 r', '#4 s', '#5 t'],
    );
    // A missing top K in the address means 10; the namespace the daemon lacks is kept as chosen.
    assert.equal(await page.inputValue('#compare-namespace-b'), 'ghost');
    assert.equal((await stack.daemon.calls('search'))[0].params[1], 10);
  });

  it('cuts an answer longer than top K, shows the start of long texts, and reports a malformed answer', async () => {
    const long = `${'\u{1F600}'.repeat(139)}tail`;
    const hits = Array.from({ length: 7 }, (_, i) => ({
      id: `d${i}`,
      score: 1 - i / 10,
      text: i === 0 ? long : 'short',
    }));
    await stack.daemon.override('search', { result: { hits } }, { times: 2 });
    const page = await openCompare(`#/compare?q=${QUERY}&k=5`);
    const shown = await waitForComparison(page);
    // The same five hits on both sides: identical lists.
    assert.equal(shown.summary, 'Overlap 5 of 5 · Jaccard 1.00 · RBO 1.00');
    assert.deepEqual(
      shown.columns.map((c) => c.hits.length),
      [5, 5],
    );
    assert.ok(shown.columns[0].hits.every((hit) => hit.endsWith('same rank')));
    const start = await page.locator('#compare-results li .text-muted').first().textContent();
    assert.equal(start, `${'\u{1F600}'.repeat(139)}\u2026`);

    await stack.daemon.override('search', { result: { hits: 'none' } }, { times: 2 });
    await page.click('#compare-form button[type="submit"]');
    await page.locator('#compare-results .alert-danger >> nth=1').waitFor();
    const failed = await shownComparison(page);
    assert.equal(failed.summary, 'No overlap figures: both sides failed.');
    assert.deepEqual(
      failed.columns.map((c) => c.error),
      ['The answer holds no list of hits', 'The answer holds no list of hits'],
    );
  });

  it('asks for a query before sending anything', async () => {
    const page = await openCompare();
    await page.fill('#compare-query', '   ');
    await page.click('#compare-form button[type="submit"]');
    await page.locator('#compare-results .alert-warning').waitFor();
    assert.equal((await page.locator('#compare-results').innerText()).trim(), 'Please enter a query to compare.');
    assert.equal((await stack.daemon.calls('search')).length, 0);
  });

  it('shows hostile ids, texts, namespaces and errors as text', async () => {
    const h = (label, variant) => hostileString(`[${label}]`, variant);
    const hostileNs = h('ns', 1);
    await stack.daemon.setModel({
      namespaces: [
        { name: 'default', quality: 1, docs: [{ id: h('id', 0), text: `${QUERY} ${h('text', 2)}` }], kv: {} },
        { name: hostileNs, quality: 1, docs: [], kv: {} },
      ],
    });
    const page = await openCompare();
    await page.locator('#compare-namespace-b option').nth(1).waitFor({ state: 'attached' });
    await page.selectOption('#compare-namespace-b', hostileNs);
    await stack.daemon.override('search', { error: { code: -32000, message: h('error', 3) } }, { times: 1 });
    // The first search to arrive fails; which side that is does not matter here.
    await page.fill('#compare-query', QUERY);
    await page.press('#compare-query', 'Enter');
    const shown = await waitForComparison(page);
    const text = await page.locator('#compare-results').innerText();
    for (const s of [hostileNs, h('error', 3)]) assert.ok(text.includes(s), `${s} not shown as text`);
    assert.ok(shown.columns.some((c) => c.heading === `B: ${hostileNs} + rerank`));

    // Run again: side A lists the hostile document; the daemon refuses the hostile name of side B.
    await page.click('#compare-form button[type="submit"]');
    await page.locator('#compare-results .compare-side li').first().waitFor();
    const again = await page.locator('#compare-results').innerText();
    for (const s of [h('id', 0), h('text', 2)]) assert.ok(again.includes(s), `${s} not shown as text`);
    assert.ok(decodeURIComponent((await page.evaluate(() => location.hash)).replaceAll('+', ' ')).includes(hostileNs));
    await assertNotPwned(page);
  });

  it('works by keyboard: the tab, every control in order, and Enter to compare', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openDashboard(stack, '#/search', { ready: tabShown('search') });
    await page.focus('#tab-btn-search');
    // Tabs move with the arrow keys; Compare comes after Search, Embed, Rerank and Add Docs.
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.locator('#tab-btn-compare.active').waitFor();
    const reached = [];
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim()));
      if (reached.at(-1) === 'compare-query') await page.keyboard.type(QUERY);
      if (reached.at(-1) === 'compare-rerank-a') await page.keyboard.press('Space');
    }
    assert.deepEqual(reached, [
      'compare-query',
      'compare-top-k',
      'compare-namespace-a',
      'compare-rerank-a',
      'compare-namespace-b',
      'compare-rerank-b',
      'Compare',
    ]);
    await page.keyboard.press('Enter');
    const shown = await waitForComparison(page);
    assert.deepEqual(
      shown.columns.map((c) => c.heading),
      ['A: default + rerank', 'B: default + rerank'],
    );
    assert.equal(shown.summary, 'Overlap 0 of 0 · Jaccard n/a · RBO n/a');
  });
});
