// Browser tests of Evaluate's runs over time: each complete run kept in the searched namespace's
// key-value store, read back and drawn, a fall in quality flagged with the queries that got worse,
// two runs compared query by query and a query opened in Compare, nothing kept for a cancelled run
// or a refused write, hand-written and planted values skipped with a note, as text, and the runs
// kept and read in the namespace the address names and read again when the namespace changes.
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

// The ranked model with the documents of the namespaces named in `orders` in the order given.
function ordered(orders) {
  const model = structuredClone(RANKED_MODEL);
  for (const [name, order] of Object.entries(orders)) {
    const ns = model.namespaces.find((n) => n.name === name);
    const texts = ns.docs.map((doc) => doc.text);
    ns.docs = order.map((id, i) => ({ id, text: texts[i] }));
  }
  return model;
}

// First order p q r s t: ONE finds q at 2 (nDCG 1/log2 3 = 0.63), TWO finds p at 1 (nDCG 1): mean 0.82.
// Then q r s t p: ONE finds q at 1 (nDCG 1, up 0.37), TWO finds p at 5 (nDCG 1/log2 6 = 0.39, down
// 0.61): mean 0.69, a fall of 0.12; recall stays 1.
const FIRST_ORDER = ['p', 'q', 'r', 's', 't'];
const WORSE_ORDER = ['q', 'r', 's', 't', 'p'];
const FIRST = ordered({ alpha: FIRST_ORDER });
const WORSE = ordered({ alpha: WORSE_ORDER });

// Gives alpha the documents of `model`, keeping every namespace's key-value store as it is.
async function changeDocuments(model) {
  const current = await stack.daemon.model();
  await stack.daemon.setModel({
    namespaces: model.namespaces.map((ns) => ({ ...ns, kv: current.namespaces.find((c) => c.name === ns.name).kv })),
  });
}

async function openEvaluate(querySet = QUERY_SET, namespaces = ['alpha']) {
  const page = await openDashboard(stack, '#/evaluate', { ready: tabShown('evaluate') });
  await page.fill('#evaluate-query-set', querySet);
  const boxes = page.locator('#evaluate-namespace-list input[type="checkbox"]');
  await boxes.nth(2).waitFor();
  for (const box of await boxes.all()) await box.setChecked(namespaces.includes(await box.inputValue()));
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

async function keptRuns(namespace = 'alpha') {
  const kept = (await stack.daemon.model()).namespaces.find((ns) => ns.name === namespace);
  return Object.entries(kept.kv).filter(([key]) => key.startsWith('_evaluations.'));
}

// Gives `namespace` the key-value entries `entries` on top of what it keeps.
async function plant(namespace, entries) {
  const model = await stack.daemon.model();
  const target = model.namespaces.find((ns) => ns.name === namespace);
  target.kv = { ...target.kv, ...entries };
  await stack.daemon.setModel({ namespaces: model.namespaces });
}

// A run key's time segment and the value's time for one instant.
const keyTime = (date) => date.toISOString().replace(/[-:.]/g, '');

// The namespace each search or store call of the page named, in order.
async function namespacesSearchedAndKept() {
  return (await stack.daemon.calls())
    .filter((call) => call.method === 'search' || call.method?.startsWith('kvs.'))
    .map((call) => [call.method, call.method === 'search' ? call.params[2] : call.params.namespace]);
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
    const stranger = `${prefix}.no-rerank.20200101T000000003Z`;
    const kv = {
      [goodKey]: good,
      [`${prefix}.no-rerank.20200101T000000001Z`]: hostile,
      [`${prefix}.no-rerank.20200101T000000002Z`]: {
        ...good,
        at: '2020-01-01T00:00:00.002Z',
        summary: { ...good.summary, ndcg: hostile },
      },
      [`${prefix}.${hostile}`]: good,
      // Kept in alpha, saying it searched beta.
      [stranger]: { ...good, at: '2020-01-01T00:00:00.003Z', namespace: 'beta', setup: 'beta' },
    };
    // Thousands of older runs of the rerank setup, a minute apart from the start of 2020: only the
    // latest are read and drawn.
    const start = Date.parse('2020-01-01T00:00:00.000Z');
    for (let n = 0; n < 3000; n++) {
      const at = new Date(start + n * 60 * 1000);
      kv[`${prefix}.rerank.${keyTime(at)}`] = { ...good, rerank: true, setup: 'alpha + rerank', at: at.toISOString() };
    }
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
      [stranger, 'its namespace is not the one it is stored in'],
    ]) {
      assert.ok(notes.includes(`Skipped ${key.slice(0, 79)}`), `no note for ${key}`);
      assert.ok(notes.includes(reason), reason);
    }
    const rows = await chartRows(page);
    const rerankTimes = rows.filter((row) => row[0] === 'alpha + rerank').map((row) => row[2]);
    assert.equal(rerankTimes.length, 50);
    // The newest run (2999 minutes after the start) is drawn, the oldest is not.
    assert.ok(rerankTimes.includes('2020-01-03 01:59:00'), 'the newest run is not drawn');
    assert.ok(!rerankTimes.includes('2020-01-01 00:00:00'), 'the oldest run is drawn');
    assert.deepEqual(
      rows.map((row) => row[0]).filter((setup) => setup !== 'alpha + rerank'),
      ['alpha', 'alpha'],
    );
    await assertNotPwned(page);
    console.log(`# 3004 kept keys: results after ${results} ms, runs read and drawn after ${chart} ms`);
  });

  it('believes no planted run: keys dated ahead or lying about their time hide nothing and silence nothing', async () => {
    await stack.daemon.setModel(FIRST);
    const page = await openEvaluate();
    await evaluate(page);
    const [[realKey, real]] = await keptRuns();
    const prefix = realKey.split('.').slice(0, 2).join('.');
    // 50 keys dated 9999-12-31T23:59 holding valid runs of January 2000, which sort after every
    // real key, and a key of last week whose run says 2000, the oldest of all.
    const planted = {};
    for (let i = 0; i < 50; i++) {
      const time = `.${String(i).padStart(3, '0')}Z`;
      planted[`${prefix}.no-rerank.99991231T235900${time.slice(1, 4)}Z`] = {
        ...real,
        at: `2000-01-01T00:00:00${time}`,
        setup: 'planted',
      };
    }
    const liar = `${prefix}.no-rerank.${keyTime(new Date(Date.now() - 7 * 24 * 3600 * 1000))}`;
    planted[liar] = { ...real, at: '2000-01-01T00:00:00.000Z', setup: 'planted oldest' };
    await plant('alpha', planted);

    await changeDocuments(WORSE);
    await evaluate(page);
    const alert = page.getByRole('alert').filter({ hasText: 'Regression in alpha' });
    assert.equal((await alert.innerText()).split('\n')[0].trim(), 'Regression in alpha: nDCG 0.82 \u2192 0.69');
    // Both real runs drawn, under the setup's own name.
    assert.deepEqual(
      (await chartRows(page)).map((row) => [row[0], row[5]]),
      [
        ['alpha', '0.82'],
        ['alpha', '0.69'],
      ],
    );
    assert.equal(await page.locator('#evaluate-runs-chart .runs-chart-legend').innerText(), 'alpha (k = 10)');
    assert.equal(await page.locator('#evaluate-run-earlier option').count(), 2);
    const notes = await page.locator('#evaluate-runs-notes').innerText();
    assert.doesNotMatch(notes, /not read/);
    for (let i = 0; i < 50; i++) {
      const ms = String(i).padStart(3, '0');
      const line = `Skipped ${prefix}.no-rerank.99991231T235900${ms}Z: its time, 9999-12-31T23:59:00.${ms}Z, lies in the future`;
      assert.ok(notes.includes(line), line);
    }
    assert.ok(notes.includes(`Skipped ${liar}: its time, 2000-01-01T00:00:00.000Z, is not the one of its key`));
  });

  it('flags a fall in every namespace evaluated, and draws the run just kept when reading back fails', async () => {
    const cases = [
      {
        name: 'beta falls, alpha holds',
        namespaces: ['alpha', 'beta'],
        failedListings: 0,
        alerts: ['Regression in beta: nDCG 0.82 \u2192 0.69'],
        rows: [
          ['alpha', '0.82'],
          ['alpha', '0.82'],
          ['beta', '0.82'],
          ['beta', '0.69'],
        ],
        notes: /^$/,
      },
      {
        name: 'the listing after the save fails',
        namespaces: ['beta'],
        failedListings: 1,
        alerts: [],
        rows: [['beta', '0.69']],
        notes: /^Kept values skipped:\s*Could not list the runs kept in beta: Store busy$/,
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await stack.daemon.setModel(ordered({ alpha: FIRST_ORDER, beta: FIRST_ORDER }));
      const page = await openEvaluate(QUERY_SET, c.namespaces);
      await evaluate(page);
      await changeDocuments(ordered({ alpha: FIRST_ORDER, beta: WORSE_ORDER }));
      if (c.failedListings > 0) {
        await stack.daemon.override(
          'kvs.list',
          { error: { code: -32000, message: 'Store busy' } },
          { times: c.failedListings },
        );
      }
      await evaluate(page);
      const alerts = await page.locator('#evaluate-regressions .alert').allInnerTexts();
      assert.deepEqual(
        alerts.map((text) => text.split('\n')[0].trim()),
        c.alerts,
        c.name,
      );
      assert.deepEqual(
        (await chartRows(page)).map((row) => [row[0], row[5]]),
        c.rows,
        c.name,
      );
      assert.match((await page.locator('#evaluate-runs-notes').innerText()).trim(), c.notes, c.name);
      await page.context().close();
    }
  });
});

describe('Evaluate: runs over time follow the namespace', () => {
  it('evaluates in the namespace the address names, and keeps and reads its runs there', async () => {
    await stack.daemon.setModel(ordered({ beta: FIRST_ORDER }));
    const page = await openDashboard(stack, '#/evaluate?ns=beta', {
      ready: tabShown('evaluate'),
      storage: { velkembedder_namespace: 'default' },
    });
    await page.fill('#evaluate-query-set', QUERY_SET);
    await page.locator('#evaluate-namespace-list input[type="checkbox"]').nth(2).waitFor();
    assert.deepEqual(
      await page.$$eval('#evaluate-namespace-list input:checked', (boxes) => boxes.map((box) => box.value)),
      ['beta'],
    );
    await page.uncheck('#evaluate-with-rerank');
    await evaluate(page);
    const called = await namespacesSearchedAndKept();
    assert.deepEqual(
      called.filter(([, namespace]) => namespace !== 'beta'),
      [],
    );
    for (const method of ['search', 'kvs.set', 'kvs.list', 'kvs.get']) {
      assert.ok(
        called.some(([m]) => m === method),
        `no ${method} sent`,
      );
    }
    assert.deepEqual(
      (await chartRows(page)).map((row) => [row[0], row[5]]),
      [['beta', '0.82']],
    );
    assert.equal((await keptRuns('beta')).length, 1);
  });

  it('reads the runs again when another namespace is chosen: at once while shown, else when shown', async () => {
    await stack.daemon.setModel(FIRST);
    const page = await openEvaluate();
    await evaluate(page);
    await page.locator('#namespace-select option[value="beta"]').waitFor({ state: 'attached' });
    const [[key, value]] = await keptRuns();
    const prefix = key.split('.').slice(0, 2).join('.');
    // Another page keeps a run of the same query set in alpha, `hours` before this one.
    const keptElsewhere = (hours, ndcg) => {
      const at = new Date(Date.parse(value.at) - hours * 3600 * 1000);
      return plant('alpha', {
        [`${prefix}.no-rerank.${keyTime(at)}`]: { ...value, at: at.toISOString(), summary: { ...value.summary, ndcg } },
      });
    };
    // Listings of the runs the page has started, counted as it calls: a read starts at once.
    await page.evaluate((runsPrefix) => {
      const call = rpcCall;
      window.__runsListed = 0;
      window.rpcCall = (method, params, ...rest) => {
        if (method === 'kvs.list' && params?.prefix === runsPrefix) window.__runsListed += 1;
        return call(method, params, ...rest);
      };
    }, `${prefix}.`);
    const runsListed = () => page.evaluate(() => window.__runsListed);
    const drawnNdcg = async (count) => {
      await page.waitForFunction(
        (n) => document.querySelectorAll('#evaluate-runs-chart table tbody tr').length === n,
        count,
      );
      return (await chartRows(page)).map((row) => row[5]);
    };

    await keptElsewhere(1, 0.5);
    await page.selectOption('#namespace-select', 'beta');
    assert.deepEqual(await drawnNdcg(2), ['0.50', '0.82']);

    await page.click('#tab-btn-search');
    const listedBefore = await runsListed();
    await page.selectOption('#namespace-select', 'default');
    assert.equal(await runsListed(), listedBefore, 'read while hidden');
    await keptElsewhere(2, 0.4);
    await page.click('#tab-btn-evaluate');
    assert.deepEqual(await drawnNdcg(3), ['0.40', '0.50', '0.82']);
    assert.equal((await runsListed()) - listedBefore, 1);
  });
});
