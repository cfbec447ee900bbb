// Browser tests of the Search, Embed, Rerank and Add Docs tabs: what each form sends to the daemon,
// how answers and failures are shown, and which inputs are refused before anything is sent.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, tabShown } from './lib/stack.mjs';

// One stack for the file; the daemon is reset and pages are closed after each test.
const stack = withStack({ prefix: '/embedder' });

// Opens the page on one tab; `clock` is openDashboard's (a running fake clock, for time-outs).
function openTab(route, { clock = false } = {}) {
  return openDashboard(stack, `#/${route}`, { clock, ready: tabShown(route) });
}

async function submit(page, formId) {
  await page.click(`#${formId} button[type="submit"]`);
}

// Waits for the alert that ends a submission and returns the result area's visible text.
async function resultText(page, areaId) {
  const area = page.locator(`#${areaId}`);
  await area.locator('.alert').first().waitFor();
  return (await area.innerText()).trim();
}

async function bars(page, areaId) {
  return page.$$eval(`#${areaId} .progress-bar`, (els) => els.map((el) => el.style.width));
}

async function badges(page, areaId) {
  return page.$$eval(`#${areaId} .card .d-flex > .badge`, (els) => els.map((el) => el.textContent));
}

async function cardTexts(page, areaId) {
  return page.$$eval(`#${areaId} .card .text-muted`, (els) => els.map((el) => el.textContent));
}

async function setDocs(page, formId, text) {
  await page.fill(`#${formId} textarea[name="docs"]`, text);
}

describe('Search tab', () => {
  it('sends query, top_k, the selected namespace and the rerank flag, and lists the hits', async () => {
    const page = await openTab('search');
    await page.locator('#namespace-select option[value="notes"]').waitFor({ state: 'attached' });
    await page.selectOption('#namespace-select', 'notes');
    await page.fill('#search-query', '  meeting friday  ');
    await page.selectOption('#search-form select[name="top_k"]', '20');
    await page.uncheck('#search-rerank');
    await submit(page, 'search-form');

    const text = await resultText(page, 'search-results');
    assert.match(text, /^1 result\(s\) for: meeting friday \(namespace: notes\)/);
    const calls = await stack.daemon.calls('search');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].params, ['meeting friday', 20, 'notes', false]);
    const titles = await page.$$eval('#search-results .card .fw-bold', (els) => els.map((el) => el.textContent));
    assert.deepEqual(titles, ['#1note-2']);
    assert.deepEqual(await cardTexts(page, 'search-results'), ['The meeting about search quality moved to Friday']);
  });

  it('shows scores with four decimals and clamps the bar between 5 % and 100 %', async () => {
    const cases = [
      { score: 0.73, shown: '0.7300', width: '73%' },
      { score: 0.01, shown: '0.0100', width: '5%' },
      { score: 1.5, shown: '1.5000', width: '100%' },
      { score: -0.4, shown: '-0.4000', width: '5%' },
      { score: 'high', shown: 'high', width: '5%' },
    ];
    // Only the first hit has a text: hits without one get no text line.
    await stack.daemon.override('search', {
      result: { hits: cases.map((c, i) => ({ id: `d${i}`, score: c.score, ...(i === 0 ? { text: 'first' } : {}) })) },
    });
    const page = await openTab('search');
    await page.fill('#search-query', 'q');
    await submit(page, 'search-form');

    // Without a namespace in the answer the one sent is named.
    assert.match(await resultText(page, 'search-results'), /\(namespace: default\)/);
    assert.deepEqual(
      await badges(page, 'search-results'),
      cases.map((c) => c.shown),
    );
    assert.deepEqual(
      await bars(page, 'search-results'),
      cases.map((c) => c.width),
    );
    const titles = await page.$$eval('#search-results .card .fw-bold', (els) => els.map((el) => el.textContent));
    assert.deepEqual(
      titles,
      cases.map((_, i) => `#${i + 1}d${i}`),
    );
    assert.deepEqual(await cardTexts(page, 'search-results'), ['first']);
  });

  it('refuses an empty or blank query without calling the daemon', async () => {
    const page = await openTab('search');
    const button = page.locator('#search-form button[type="submit"]');
    const buttonBefore = await button.innerHTML();

    // Empty: the field's required mark stops the submission in the browser.
    await submit(page, 'search-form');
    assert.equal((await page.innerText('#search-results')).trim(), 'Enter a query to search');

    // Spaces pass the required mark; the script's own check catches them.
    await page.fill('#search-query', '    ');
    await submit(page, 'search-form');
    const warning = page.locator('#search-results .alert-warning');
    assert.equal((await warning.innerText()).trim(), 'Please enter a search query.');
    assert.equal(await button.innerHTML(), buttonBefore);
    assert.equal(await button.isEnabled(), true);
    assert.equal((await stack.daemon.calls('search')).length, 0);
  });

  it('shows the no-results alert and the daemon error in place', async () => {
    const page = await openTab('search');
    await stack.daemon.override('search', { result: {} }, { times: 1 });
    await page.fill('#search-query', 'nothing here');
    await submit(page, 'search-form');
    assert.equal(await resultText(page, 'search-results'), 'No results found for: nothing here');
    assert.equal(await page.locator('#search-results .alert-info .bi-info-circle').count(), 1);

    await stack.daemon.override('search', { error: { code: -32000, message: 'index is locked' } }, { times: 1 });
    await submit(page, 'search-form');
    await page.locator('#search-results .alert-danger').waitFor();
    assert.equal((await page.innerText('#search-results')).trim(), 'index is locked');
    assert.equal(await page.locator('#search-results .bi-exclamation-triangle-fill').count(), 1);

    // An answer that breaks the rendering ends the same way, with the button restored.
    await stack.daemon.override('search', { result: { hits: [null] } }, { times: 1 });
    await page.evaluate(() => {
      document.getElementById('search-results').textContent = '';
    });
    await submit(page, 'search-form');
    await page.locator('#search-results .alert-danger').waitFor();
    assert.notEqual((await page.innerText('#search-results')).trim(), '');
    assert.equal(await page.locator('#search-form button[type="submit"]').isEnabled(), true);
  });

  it('keeps the button busy while the call runs and restores it after a time-out', async () => {
    await stack.daemon.override('search', { hang: true });
    const page = await openTab('search', { clock: 'running' });
    const button = page.locator('#search-form button[type="submit"]');
    const buttonBefore = await button.innerHTML();
    await page.fill('#search-query', 'slow');
    await submit(page, 'search-form');

    await page.locator('#search-form button .spinner-border').waitFor();
    assert.equal(await button.isDisabled(), true);
    assert.equal((await button.innerText()).trim(), 'Searching...');
    assert.equal((await page.innerText('#search-results')).trim(), 'Searching...');
    // A second submission while the first runs (only possible from script) is ignored.
    await page.evaluate(() => document.getElementById('search-form').requestSubmit());

    await page.clock.fastForward(60_000);
    await page.locator('#search-results .alert-danger').waitFor();
    assert.equal((await page.innerText('#search-results')).trim(), 'Request timed out after 60s');
    assert.equal(await button.isEnabled(), true);
    assert.equal(await button.innerHTML(), buttonBefore);
    assert.equal((await stack.daemon.calls('search')).length, 1);
  });
});

describe('Embed tab', () => {
  it('sends the non-blank lines trimmed with quality 1 and numbers one card per text', async () => {
    const page = await openTab('embed');
    await page.fill('#embed-form textarea[name="texts"]', '  alpha \n\n beta\n   \ngamma');
    await submit(page, 'embed-form');
    await resultText(page, 'embed-results');

    const calls = await stack.daemon.calls('embed');
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].params, [['alpha', 'beta', 'gamma'], 1]);
    const titles = await page.$$eval('#embed-results .card .fw-bold', (els) => els.map((el) => el.textContent));
    assert.deepEqual(titles, ['Text 1', 'Text 2', 'Text 3']);
    assert.deepEqual(await cardTexts(page, 'embed-results'), ['alpha', 'beta', 'gamma']);
  });

  it('shows eight values and ", ..." only when the vector is longer', async () => {
    const long = Array.from({ length: 384 }, (_, i) => i / 1000);
    const eight = [1, -0.5, 0.25, 0.125, 2, 3, 4, 5];
    await stack.daemon.override('embed', {
      result: { embeddings: [{ values: long }, { values: eight }], dimensions: 384, precision: 'f32' },
    });
    const page = await openTab('embed');
    await page.fill('#embed-form textarea[name="texts"]', 'one\ntwo');
    await submit(page, 'embed-form');

    assert.match(await resultText(page, 'embed-results'), /^2 embedding\(s\) generated \u2014 384d f32/);
    const vectors = await page.$$eval('#embed-results .font-monospace', (els) => els.map((el) => el.textContent));
    assert.deepEqual(vectors, [
      '[0.0000, 0.0010, 0.0020, 0.0030, 0.0040, 0.0050, 0.0060, 0.0070, ...]',
      '[1.0000, -0.5000, 0.2500, 0.1250, 2.0000, 3.0000, 4.0000, 5.0000]',
    ]);
    assert.deepEqual(await badges(page, 'embed-results'), ['384d', '8d']);
  });

  it('falls back on missing result fields and refuses a box of blank lines', async () => {
    const page = await openTab('embed');
    await stack.daemon.override('embed', { result: {} });
    await submit(page, 'embed-form');
    assert.equal(await resultText(page, 'embed-results'), '0 embedding(s) generated \u2014 0d unknown');

    await page.fill('#embed-form textarea[name="texts"]', '\n   \n\t\n');
    await submit(page, 'embed-form');
    assert.equal((await page.innerText('#embed-results')).trim(), 'Please enter at least one text to embed.');
    assert.equal((await stack.daemon.calls('embed')).length, 1);
  });
});

const RERANK_DOCS = [
  { id: 'a', text: 'apples are red' },
  { id: 'b', text: 'bananas are yellow' },
  { id: 'a', text: 'apples are green' },
];

describe('Rerank tab', () => {
  for (const shape of ['array', 'results']) {
    it(`renders a result given as ${shape === 'array' ? 'an array' : 'an object with results'}`, async () => {
      const items = [
        { id: 'b', score: 0.8, text: 'text from the daemon is not shown' },
        { id: 'zzz', score: 0.02 },
        { id: 'a', score: 0.6 },
      ];
      await stack.daemon.override('rerank', { result: shape === 'array' ? items : { results: items } });
      const page = await openTab('rerank');
      await page.fill('#rerank-form input[name="query"]', ' fruit colours ');
      await setDocs(page, 'rerank-form', JSON.stringify(RERANK_DOCS));
      await page.fill('#rerank-form input[name="top_k"]', '');
      await submit(page, 'rerank-form');

      assert.match(await resultText(page, 'rerank-results'), /^3 document\(s\) reranked for query: fruit colours/);
      const calls = await stack.daemon.calls('rerank');
      assert.deepEqual(calls.at(-1).params, ['fruit colours', RERANK_DOCS, 10]);
      assert.deepEqual(await badges(page, 'rerank-results'), ['0.8000', '0.0200', '0.6000']);
      assert.deepEqual(await bars(page, 'rerank-results'), ['80%', '5%', '60%']);
      // Texts come from the submitted documents (the later "a" wins); "zzz" matches none.
      const cards = await page.$$eval('#rerank-results .card', (els) =>
        els.map((el) => Array.from(el.querySelectorAll('.text-muted'), (t) => t.textContent)),
      );
      assert.deepEqual(cards, [['bananas are yellow'], [], ['apples are green']]);
    });
  }

  it('says so when the daemon returns no results', async () => {
    const page = await openTab('rerank');
    for (const result of [[], { results: [] }, {}, null]) {
      await stack.daemon.override('rerank', { result }, { times: 1 });
      await submit(page, 'rerank-form');
      await page.locator('#rerank-results .alert-info').waitFor();
      assert.equal((await page.innerText('#rerank-results')).trim(), 'No rerank results returned.');
      await page.evaluate(() => {
        document.getElementById('rerank-results').textContent = '';
      });
    }
  });
});

describe('Rerank and Add Docs document checks', () => {
  const cases = [
    { name: 'an object', docs: '{"id": "x", "text": "y"}', expected: /^Invalid JSON: Must be a JSON array$/ },
    { name: 'a string', docs: '"just text"', expected: /^Invalid JSON: Must be a JSON array$/ },
    { name: 'not JSON', docs: '[{"id": "x",', expected: /^Invalid JSON: \S/ },
    { name: 'blank', docs: '   ', expected: /^Invalid JSON: \S/ },
  ];
  for (const [route, formId, areaId, method] of [
    ['rerank', 'rerank-form', 'rerank-results', 'rerank'],
    ['add-docs', 'add-docs-form', 'add-docs-results', 'index.add'],
  ]) {
    it(`${route}: refuses documents that are not a JSON array and sends nothing`, async () => {
      const page = await openTab(route);
      for (const c of cases) {
        await setDocs(page, formId, c.docs);
        await submit(page, formId);
        const warning = page.locator(`#${areaId} .alert-warning`);
        await warning.waitFor();
        assert.match((await warning.innerText()).trim(), c.expected, c.name);
        assert.equal(await warning.locator('.bi-exclamation-triangle-fill').count(), 1);
        await page.evaluate((id) => {
          document.getElementById(id).textContent = '';
        }, areaId);
      }
      assert.equal((await stack.daemon.calls(method)).length, 0);
    });
  }
});

describe('Add Docs tab', () => {
  it('adds documents to the selected namespace, shows the counts and refreshes the selector', async () => {
    const page = await openTab('add-docs');
    await page.locator('#namespace-select option[value="default"]').waitFor({ state: 'attached' });
    const listCallsBefore = (await stack.daemon.calls('namespace.list')).length;
    const docs = [
      { id: 'n-1', text: 'first note' },
      { id: 'n-2', text: 'second note' },
    ];
    await setDocs(page, 'add-docs-form', JSON.stringify(docs));
    await submit(page, 'add-docs-form');

    const text = await resultText(page, 'add-docs-results');
    assert.match(text, /^2 document\(s\) added to namespace default/);
    const rows = await page.$$eval('#add-docs-results tr', (trs) =>
      trs.map((tr) => Array.from(tr.children, (cell) => cell.textContent)),
    );
    assert.equal(rows.length, 3);
    assert.deepEqual(
      rows.map((r) => r[0]),
      ['Namespace', 'Added', 'Total in Index'],
    );
    assert.deepEqual(
      rows.slice(0, 2).map((r) => r[1]),
      ['default', '2'],
    );
    const total = Number(rows[2][1]);
    assert.ok(total >= 2, `total ${total}`);

    const calls = await stack.daemon.calls('index.add');
    assert.deepEqual(calls[0].params, [docs, 'default']);
    // The selector is reloaded and shows the new document count.
    await page.waitForFunction(
      (count) =>
        document.querySelector('#namespace-select option[value="default"]')?.textContent.endsWith(`(${count})`),
      total,
    );
    assert.ok((await stack.daemon.calls('namespace.list')).length > listCallsBefore);

    // The documents can now be found.
    await page.click('#tab-btn-search');
    await page.fill('#search-query', 'second note');
    await submit(page, 'search-form');
    await resultText(page, 'search-results');
    const ids = await page.$$eval('#search-results .card .fw-bold', (els) => els.map((el) => el.textContent));
    assert.ok(
      ids.some((id) => id.endsWith('n-2')),
      ids.join(','),
    );
  });

  it('falls back to zeros and the namespace sent when the answer lacks fields', async () => {
    await stack.daemon.override('index.add', { result: {} });
    const page = await openTab('add-docs');
    await submit(page, 'add-docs-form');
    assert.match(await resultText(page, 'add-docs-results'), /^0 document\(s\) added to namespace default/);
    const values = await page.$$eval('#add-docs-results td', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(values, ['default', '0', '0']);
  });
});
