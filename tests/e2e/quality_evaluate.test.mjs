// Browser tests of the Evaluate tab: a judged query set run over every chosen setup with the
// figures worked out by hand, bad lines listed while the good ones run, a file loaded, a cancel
// that keeps what has run, the CSV and JSON downloads, hostile strings from the daemon and from
// the file shown as text, and the form worked by keyboard.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { QUERY, RANKED_MODEL as MODEL } from './quality_page.mjs';
import { assertNotPwned, hostileString, openDashboard, tabShown, waitUntil, withStack } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

// Line 1 judges q and u; line 3 grades r 2 and p 1. Lines 2 and 4 are bad.
const QUERY_SET = [
  JSON.stringify({ query: QUERY, relevant: ['q', 'u'] }),
  'not json',
  JSON.stringify({ query: QUERY, relevant: { r: 2, p: 1, t: 0 } }),
  JSON.stringify({ query: '', relevant: ['x'] }),
].join('\n');

// By hand, with l = log2:
//   alpha, line 1: q at 2 -> recall 1/2, RR 1/2, nDCG (1/l3) / (1 + 1/l3) = 0.387
//   alpha, line 3: p(1) at 1, r(2) at 3 -> DCG 1 + 2/l4 = 2, ideal 2 + 1/l3 -> nDCG 0.760; recall 1, RR 1
//   beta,  line 1: u at 3, q at 4 -> recall 1, RR 1/3, nDCG (1/l4 + 1/l5) / (1 + 1/l3) = 0.571
//   beta,  line 3: r(2) at 1, p(1) at 2 -> nDCG 1, recall 1, RR 1
// Means: alpha 0.75, 0.75, 0.57; beta 1.00, 0.67, 0.79. The reranker keeps both orders.
const EXPECTED_FIGURES = [
  ['alpha', '0.75', '0.75 best', '0.57'],
  ['alpha + rerank', '0.75', '0.75 best', '0.57'],
  ['beta', '1.00 best', '0.67', '0.79 best'],
  ['beta + rerank', '1.00 best', '0.67', '0.79 best'],
];

function openEvaluate() {
  return openDashboard(stack, '#/evaluate', { ready: tabShown('evaluate') });
}

async function chooseNamespaces(page, names) {
  const boxes = page.locator('#evaluate-namespace-list input[type="checkbox"]');
  await boxes.nth(names.length).waitFor();
  for (const box of await boxes.all()) {
    const value = await box.inputValue();
    await box.setChecked(names.includes(value));
  }
}

async function resultsTable(page) {
  await page.locator('#evaluate-results table').waitFor();
  return page.evaluate(() => {
    const table = document.querySelector('#evaluate-results table');
    return {
      caption: table.caption.textContent,
      headers: [...table.tHead.rows[0].cells].map((cell) => cell.textContent),
      rows: [...table.tBodies[0].rows].map((row) => [...row.cells].map((cell) => cell.textContent)),
    };
  });
}

const figuresOnly = (rows) => rows.map((row) => row.slice(0, 4));

// Opens the n-th query's disclosure and waits for its hits, which are built when it opens.
async function openQuery(page, n) {
  const details = page.locator('#evaluate-results details').nth(n);
  await details.locator('summary').click();
  await details.locator(':scope > div').waitFor();
  return details;
}

describe('Evaluate tab', () => {
  it('runs the good lines in every setup, lists the bad ones and shows the figures', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openEvaluate();
    await page.fill('#evaluate-query-set', QUERY_SET);
    await chooseNamespaces(page, ['alpha', 'beta']);
    await page.click('#evaluate-form button[type="submit"]');
    const table = await resultsTable(page);

    assert.deepEqual(await page.locator('#evaluate-problems li').allTextContents(), [
      'line 2: not JSON',
      'line 4: no query',
    ]);
    assert.equal(table.caption, 'At k = 10, over 2 queries');
    assert.deepEqual(table.headers, ['Setup', 'Recall', 'MRR', 'nDCG', 'p50', 'p95']);
    assert.deepEqual(figuresOnly(table.rows), EXPECTED_FIGURES);
    for (const row of table.rows) for (const cell of row.slice(4)) assert.match(cell, /^\d+ ms( best)?$/);

    const calls = await stack.daemon.calls('search');
    assert.equal(calls.length, 8);
    assert.deepEqual(
      new Set(calls.map((c) => JSON.stringify(c.params.slice(1)))),
      new Set(['[10,"alpha",false]', '[10,"alpha",true]', '[10,"beta",false]', '[10,"beta",true]']),
    );
    const progress = page.getByRole('progressbar', { name: 'Evaluation progress' });
    assert.equal(await progress.getAttribute('aria-valuenow'), '8');
    assert.equal(await page.textContent('#evaluate-progress-text'), '8 of 8 searches');

    // A query's hits, on demand, with the relevant ones marked and the ones not found named.
    assert.equal(await page.locator('#evaluate-results details li').count(), 0);
    const first = await openQuery(page, 0);
    const alpha = first.locator('.evaluate-hits').first();
    assert.deepEqual(await alpha.locator('.evaluate-relevant').allTextContents(), ['relevant']);
    assert.match(await alpha.locator('li').nth(1).innerText(), /^#2\s+q\s+0\.\d{4}\s+relevant/);
    assert.match(await first.innerText(), /Relevant, not found: u/);
    const graded = await openQuery(page, 1);
    assert.deepEqual(await graded.locator('.evaluate-hits').first().locator('.evaluate-relevant').allTextContents(), [
      'relevant, grade 1',
      'relevant, grade 2',
    ]);
  });

  it('loads a CSV file into the query set and lists its bad records at once', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openEvaluate();
    const csv = `query,relevant\n"${QUERY}",q|u\n"unterminated,x\n`;
    await page.setInputFiles('#evaluate-file', { name: 'set.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await page.locator('#evaluate-problems li').waitFor();
    assert.equal(await page.inputValue('#evaluate-query-set'), csv);
    assert.deepEqual(await page.locator('#evaluate-problems li').allTextContents(), [
      'line 3: unterminated quoted field',
    ]);
    await chooseNamespaces(page, ['beta']);
    await page.uncheck('#evaluate-with-rerank');
    await page.click('#evaluate-form button[type="submit"]');
    const table = await resultsTable(page);
    assert.equal(table.caption, 'At k = 10, over 1 queries');
    // One setup: nothing to be best against. Line 1 for beta: recall 1, RR 1/3, nDCG 0.57.
    assert.deepEqual(figuresOnly(table.rows), [['beta', '1.00', '0.33', '0.57']]);
  });

  it('refuses to run without namespaces, rerank options or any good line', async () => {
    const page = await openEvaluate();
    const warning = async () => {
      await page.click('#evaluate-form button[type="submit"]');
      await page.locator('#evaluate-results .alert-warning').waitFor();
      return (await page.locator('#evaluate-results').innerText()).trim();
    };
    assert.equal(await warning(), 'Please paste or load a query set.');
    await page.fill('#evaluate-query-set', '{"query": "q"}');
    assert.equal(await warning(), 'The query set holds no query to run.');
    assert.deepEqual(await page.locator('#evaluate-problems li').allTextContents(), [
      'line 1: no relevant ids (a list of ids or an object of id to grade)',
    ]);
    await page.fill('#evaluate-query-set', '{"query": "q", "relevant": ["a"]}');
    await chooseNamespaces(page, []);
    assert.equal(await warning(), 'Choose at least one namespace.');
    await chooseNamespaces(page, ['default']);
    await page.uncheck('#evaluate-with-rerank');
    await page.uncheck('#evaluate-without-rerank');
    assert.equal(await warning(), 'Choose Without rerank, With rerank or both.');
    assert.equal((await stack.daemon.calls('search')).length, 0);
  });

  it('Cancel stops the run and keeps what has run', async () => {
    await stack.daemon.setModel(MODEL);
    await stack.daemon.override('search', { delayMs: 300 });
    const page = await openEvaluate();
    const lines = Array.from({ length: 12 }, () => JSON.stringify({ query: QUERY, relevant: ['p'] }));
    await page.fill('#evaluate-query-set', lines.join('\n'));
    await chooseNamespaces(page, ['alpha']);
    await page.uncheck('#evaluate-with-rerank');
    await page.click('#evaluate-form button[type="submit"]');
    await page.waitForFunction(() => Number(document.getElementById('evaluate-progress').ariaValueNow) >= 3);
    await page.click('#evaluate-cancel');
    const table = await resultsTable(page);
    const ran = Number(/over (\d+) of 12 queries \(cancelled\)$/.exec(table.caption)?.[1]);
    assert.ok(ran >= 3 && ran < 12, table.caption);
    assert.deepEqual(figuresOnly(table.rows), [['alpha', '1.00', '1.00', '1.00']]);
    assert.equal(await page.locator('#evaluate-results details').count(), ran);
    assert.match(await page.textContent('#evaluate-progress-text'), /^\d+ of 12 searches \(cancelled\)$/);
    assert.equal(await page.isDisabled('#evaluate-cancel'), true);
    assert.equal(await page.isEnabled('#evaluate-form button[type="submit"]'), true);
    // No search starts after the cancel: at most the ones in flight then were still sent.
    const sent = (await stack.daemon.calls('search')).length;
    assert.ok(sent <= ran + 3, `${sent} searches sent for ${ran} kept`);
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal((await stack.daemon.calls('search')).length, sent);
  });

  it('downloads the table and the per-query figures as CSV and as JSON', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openEvaluate();
    // A query that a spreadsheet would run as a formula is written as text.
    await page.fill('#evaluate-query-set', `query,relevant\n"@SUM(1+1) ${QUERY}, again",q|u\n`);
    await chooseNamespaces(page, ['alpha']);
    await page.uncheck('#evaluate-with-rerank');
    await page.click('#evaluate-form button[type="submit"]');
    await resultsTable(page);

    const download = async (name) => {
      await page.getByRole('button', { name: 'Download results' }).click();
      const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
      return [file.suggestedFilename(), await fs.readFile(await file.path(), 'utf8')];
    };
    const [csvName, csv] = await download('Results as CSV');
    assert.equal(csvName, 'evaluation-results.csv');
    const rows = csv.split('\r\n');
    assert.equal(
      rows[0],
      'row,setup,namespace,rerank,line,query,recall,mrr,ndcg,latency_ms,p50_ms,p95_ms,queries,failed,error',
    );
    assert.match(rows[1], /^summary,alpha,alpha,false,,,0\.5,0\.5,0\.386\d+,,[\d.]+,[\d.]+,1,0,$/);
    assert.match(
      rows[2],
      new RegExp(`^query,alpha,alpha,false,2,"'@SUM\\(1\\+1\\) ${QUERY}, again",0\\.5,0\\.5,0\\.386\\d+,[\\d.]+,,,,,$`),
    );

    const [jsonName, json] = await download('Results as JSON');
    assert.equal(jsonName, 'evaluation-results.json');
    const report = JSON.parse(json);
    assert.deepEqual([report.k, report.queries, report.queries_completed, report.cancelled], [10, 1, 1, false]);
    assert.deepEqual(report.per_query[0].hits, ['p', 'q', 'r', 's', 't']);
    assert.deepEqual(report.per_query[0].relevant, { q: 1, u: 1 });
    assert.equal(report.setups[0].recall, 0.5);
  });

  it('shows hostile ids, texts, namespaces and queries as text', async () => {
    const h = (label, variant) => hostileString(`[${label}]`, variant);
    await stack.daemon.setModel({
      namespaces: [
        { name: 'default', quality: 1, docs: [{ id: h('id', 0), text: `${QUERY} ${h('text', 1)}` }], kv: {} },
        { name: h('ns', 2), quality: 1, docs: [], kv: {} },
      ],
    });
    const page = await openEvaluate();
    await page.locator('#evaluate-namespace-list input').nth(1).waitFor();
    const set = [
      JSON.stringify({ query: `${QUERY} ${h('query', 3)}`, relevant: [h('id', 0), h('missing', 4)] }),
      h('bad line', 0),
    ].join('\n');
    await page.fill('#evaluate-query-set', set);
    await page.check('#evaluate-namespace-list input >> nth=1');
    await page.uncheck('#evaluate-with-rerank');
    await page.click('#evaluate-form button[type="submit"]');
    await resultsTable(page);
    await openQuery(page, 0);
    const text = await page.locator('#tab-evaluate').innerText();
    for (const s of [h('ns', 2), h('id', 0), h('text', 1), h('query', 3), h('missing', 4)]) {
      assert.ok(text.includes(s), `${s} not shown as text`);
    }
    assert.ok(text.includes('line 2: not JSON'));
    // The hostile namespace is refused by the daemon; its message is shown as text too.
    assert.match(text, /Invalid namespace name/);
    await assertNotPwned(page);
  });

  it('works by keyboard, down to a query’s hits and the download menu', async () => {
    await stack.daemon.setModel(MODEL);
    const page = await openEvaluate();
    await page.locator('#evaluate-namespace-list input').nth(2).waitFor();
    await page.focus('#tab-btn-evaluate');
    const reached = [];
    for (let i = 0; i < 9; i++) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim()));
      if (reached.at(-1) === 'evaluate-query-set')
        await page.keyboard.type(JSON.stringify({ query: QUERY, relevant: ['p'] }));
    }
    assert.deepEqual(reached, [
      'evaluate-query-set',
      'evaluate-file',
      'evaluate-namespace-0',
      'evaluate-namespace-1',
      'evaluate-namespace-2',
      'evaluate-without-rerank',
      'evaluate-with-rerank',
      'evaluate-top-k',
      'Run evaluation',
    ]);
    await page.keyboard.press('Enter');
    await resultsTable(page);
    await page.focus('#evaluate-download');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Results as CSV');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'SUMMARY');
    await page.keyboard.press('Enter');
    // The default namespace is empty: each setup says so.
    await page.locator('#evaluate-results details[open] > div').waitFor();
    assert.match(await page.locator('#evaluate-results details[open]').innerText(), /default\n.*\nNo results/);
    await waitUntil(async () => (await stack.daemon.calls('search')).length === 2, { what: 'both searches' });
  });
});
