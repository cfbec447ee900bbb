// Browser tests of Evaluate's runs over time: each complete run kept in the searched namespace's
// key-value store, read back and drawn, a fall in quality flagged with the queries that got worse,
// two runs compared query by query and a query opened in Compare, nothing kept for a cancelled run
// or a refused write, and hand-written values skipped with a note, as text.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { QUERY, RANKED_MODEL } from './quality_page.mjs';
import { assertNotPwned, hostileString, openDashboard, tabShown, withStack } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

// Two queries the alpha namespace ranks in the order of its documents (an extra word that no
// document holds keeps that order): line 1 judges q, line 2 judges p.
const ONE = `${QUERY} one`;
const TWO = `${QUERY} two`;
const QUERY_SET = [
  JSON.stringify({ query: ONE, relevant: ['q'] }),
  JSON.stringify({ query: TWO, relevant: ['p'] }),
].join('\n');

// alpha with its documents in `order`, the rest of the ranked model as it is.
function alphaOrdered(order) {
  const model = structuredClone(RANKED_MODEL);
  const alpha = model.namespaces.find((ns) => ns.name === 'alpha');
  const texts = alpha.docs.map((doc) => doc.text);
  alpha.docs = order.map((id, i) => ({ id, text: texts[i] }));
  return model;
}

// First order p q r s t: ONE finds q at 2 (nDCG 1/log2 3 = 0.63), TWO finds p at 1 (nDCG 1): mean 0.82.
// Then q r s t p: ONE finds q at 1 (nDCG 1, up 0.37), TWO finds p at 5 (nDCG 1/log2 6 = 0.39, down
// 0.61): mean 0.69, a fall of 0.12; recall stays 1.
const FIRST = alphaOrdered(['p', 'q', 'r', 's', 't']);
const WORSE = alphaOrdered(['q', 'r', 's', 't', 'p']);

// Gives alpha the documents of `model`, keeping every namespace's key-value store as it is.
async function changeDocuments(model) {
  const current = await stack.daemon.model();
  await stack.daemon.setModel({
    namespaces: model.namespaces.map((ns) => ({ ...ns, kv: current.namespaces.find((c) => c.name === ns.name).kv })),
  });
}

async function openEvaluate(querySet = QUERY_SET) {
  const page = await openDashboard(stack, '#/evaluate', { ready: tabShown('evaluate') });
  await page.fill('#evaluate-query-set', querySet);
  const boxes = page.locator('#evaluate-namespace-list input[type="checkbox"]');
  await boxes.nth(2).waitFor();
  for (const box of await boxes.all()) await box.setChecked((await box.inputValue()) === 'alpha');
  await page.uncheck('#evaluate-with-rerank');
  return page;
}

// Runs the evaluation and waits until the runs kept have been read back and drawn.
async function evaluate(page) {
  await page.evaluate(() => document.getElementById('evaluate-runs-chart').replaceChildren());
  await page.click('#evaluate-form button[type="submit"]');
  await page.locator('#evaluate-runs-chart > *').first().waitFor();
}

const chartRows = (page) =>
  page.$$eval('#evaluate-runs-chart table tbody tr', (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
  );

async function keptRuns() {
  const alpha = (await stack.daemon.model()).namespaces.find((ns) => ns.name === 'alpha');
  return Object.entries(alpha.kv).filter(([key]) => key.startsWith('_evaluations.'));
}

describe('Evaluate: runs over time', () => {
  it('keeps each run, draws the runs, flags a fall with its queries and compares two runs', async () => {
    await stack.daemon.setModel(FIRST);
    const page = await openEvaluate();
    await evaluate(page);
    const [[key, value]] = await keptRuns();
    assert.match(key, /^_evaluations\.[0-9a-f]{16}\.no-rerank\.\d{8}T\d{9}Z$/);
    assert.deepEqual(
      [value.namespace, value.setup, value.rerank, value.k, value.status, value.queries, value.completed],
      ['alpha', 'alpha', false, 10, 'complete', 2, 2],
    );
    assert.equal(key.split('.')[1], value.fingerprint);
    assert.deepEqual(
      value.per_query.map((q) => [q.query, q.recall, Math.round(q.ndcg * 100)]),
      [
        [ONE, 1, 63],
        [TWO, 1, 100],
      ],
    );
    assert.equal(await page.locator('#evaluate-regressions .alert').count(), 0);
    let rows = await chartRows(page);
    assert.deepEqual(
      rows.map((row) => [row[0], row[1], ...row.slice(3)]),
      [['alpha', '10', '1.00', '0.75', '0.82']],
    );
    assert.equal(await page.locator('#evaluate-runs-chart table caption').textContent(), 'Evaluation runs');
    assert.equal(await page.locator('#evaluate-runs-chart svg[aria-hidden="true"]').count(), 3);

    // The namespace's documents change; the same query set runs again and scores worse.
    await changeDocuments(WORSE);
    await evaluate(page);
    assert.equal((await keptRuns()).length, 2);
    const alert = page.getByRole('alert').filter({ hasText: 'Regression in alpha' });
    assert.equal((await alert.innerText()).split('\n')[0].trim(), 'Regression in alpha: nDCG 0.82 \u2192 0.69');
    assert.deepEqual(await alert.locator('li').allInnerTexts(), [`${TWO}: nDCG down 0.61, recall no change`]);
    rows = await chartRows(page);
    assert.deepEqual(
      rows.map((row) => row[5]),
      ['0.82', '0.69'],
    );
    // Each drawing has a line through both runs.
    assert.equal(await page.locator('#evaluate-runs-chart polyline').count(), 3);

    // Compare runs: the latest against the one before, the fall first.
    await page.getByRole('button', { name: 'Compare runs' }).click();
    const list = page.locator('.run-comparison-list > li');
    assert.deepEqual(await list.locator('.run-comparison-query').allTextContents(), [TWO, ONE]);
    assert.deepEqual(await list.locator('.run-comparison-change').allTextContents(), ['down 0.61', 'up 0.37']);

    // With a threshold above the fall, the same fall again flags nothing; the threshold is remembered.
    await page.fill('#evaluate-regression-threshold', '0.2');
    await page.press('#evaluate-regression-threshold', 'Tab');
    await changeDocuments(FIRST);
    await evaluate(page);
    await changeDocuments(WORSE);
    await evaluate(page);
    assert.equal((await keptRuns()).length, 4);
    assert.equal(await page.locator('#evaluate-regressions .alert').count(), 0);
    await page.reload();
    await page.locator('#tab-btn-evaluate.active').waitFor();
    assert.equal(await page.inputValue('#evaluate-regression-threshold'), '0.2');
  });

  it('opens a query of two compared runs in Compare with both setups', async () => {
    await stack.daemon.setModel(FIRST);
    const page = await openEvaluate();
    await evaluate(page);
    await changeDocuments(WORSE);
    await evaluate(page);
    await page.getByRole('button', { name: 'Compare runs' }).click();
    await page.locator('.run-comparison-list > li').first().getByRole('button', { name: 'Open in Compare' }).click();
    await page.locator('#tab-btn-compare.active').waitFor();
    const address = new URLSearchParams(new URL(page.url()).hash.split('?')[1]);
    assert.deepEqual(Object.fromEntries(address), { q: TWO, k: '10', a: 'alpha', ra: '0', b: 'alpha', rb: '0' });
    assert.equal(await page.inputValue('#compare-query'), TWO);
    assert.equal(await page.inputValue('#compare-namespace-a'), 'alpha');
    assert.equal(await page.inputValue('#compare-namespace-b'), 'alpha');
  });

  it('keeps nothing of a cancelled run or a refused write, and says so', async () => {
    const cases = [
      {
        name: 'refused write',
        act: async (page) => {
          await stack.daemon.override('kvs.set', { error: { code: -32000, message: 'Store is read-only' } });
          await evaluate(page);
          await page.locator('#evaluate-runs-notes .alert-danger').waitFor();
        },
        note: /Not kept:\s*Could not keep the run of alpha: .*Store is read-only/,
      },
      {
        name: 'cancel',
        act: async (page) => {
          await stack.daemon.override('search', { delayMs: 400 });
          await page.fill('#evaluate-query-set', Array(6).fill(QUERY_SET).join('\n'));
          await page.click('#evaluate-form button[type="submit"]');
          await page.waitForFunction(() => Number(document.getElementById('evaluate-progress').ariaValueNow) >= 1);
          await page.click('#evaluate-cancel');
          await page.locator('#evaluate-runs-notes > *').first().waitFor();
        },
        note: /^This run was cancelled, so it is not kept\.$/,
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await stack.daemon.setModel(FIRST);
      const page = await openEvaluate();
      await c.act(page);
      assert.match((await page.locator('#evaluate-runs-notes').innerText()).trim(), c.note, c.name);
      // The results are still shown; the store holds no run.
      await page.locator('#evaluate-results table').waitFor();
      assert.deepEqual(await keptRuns(), [], c.name);
    }
  });

  it('skips hand-written values with a note naming the key, as text, and reads only the latest runs', async () => {
    await stack.daemon.setModel(FIRST);
    const page = await openEvaluate();
    await evaluate(page);
    const [[goodKey, good]] = await keptRuns();
    const prefix = goodKey.split('.').slice(0, 2).join('.');
    const hostile = hostileString('[stored]', 0);
    const at = (n) => `2020${String(1 + (n % 12)).padStart(2, '0')}01T${String(n).padStart(6, '0')}000Z`;
    const kv = {
      [goodKey]: good,
      [`${prefix}.no-rerank.20200101T000000001Z`]: hostile,
      [`${prefix}.no-rerank.20200101T000000002Z`]: { ...good, summary: { ...good.summary, ndcg: hostile } },
      [`${prefix}.${hostile}`]: good,
    };
    // Thousands of older runs of the same setup: only the latest are read and drawn.
    for (let n = 0; n < 3000; n++) kv[`${prefix}.rerank.${at(n)}`] = { ...good, rerank: true, setup: 'alpha + rerank' };
    const model = structuredClone(FIRST);
    model.namespaces.find((ns) => ns.name === 'alpha').kv = kv;
    await stack.daemon.setModel(model);

    await page.evaluate(() => document.getElementById('evaluate-runs-chart').replaceChildren());
    const started = Date.now();
    await page.click('#evaluate-form button[type="submit"]');
    await page.locator('#evaluate-results table').waitFor();
    const results = Date.now() - started;
    await page.locator('#evaluate-runs-chart > *').first().waitFor();
    const chart = Date.now() - started;
    const notes = await page.locator('#evaluate-runs-notes').innerText();
    assert.match(notes, /2950 older run\(s\) not read/);
    for (const [key, reason] of [
      [`${prefix}.no-rerank.20200101T000000001Z`, 'not a JSON object'],
      [`${prefix}.no-rerank.20200101T000000002Z`, 'a summary figure is not a number from 0 to 1'],
      [`${prefix}.${hostile}`, 'not an evaluation run key'],
    ]) {
      assert.ok(notes.includes(`Skipped ${key.slice(0, 79)}`), `no note for ${key}`);
      assert.ok(notes.includes(reason), reason);
    }
    const rows = await chartRows(page);
    assert.equal(rows.filter((row) => row[0] === 'alpha + rerank').length, 50);
    assert.equal(rows.filter((row) => row[0] === 'alpha').length, 2);
    await assertNotPwned(page);
    console.log(`# 3003 kept keys: results after ${results} ms, runs read and drawn after ${chart} ms`);
  });
});
