// Browser tests of the Load Corpus card: its view of corpus and namespace, the amount selector and
// its memory, the batch loop (what it sends, how it reads partial answers, how it ends) and the
// reset flow, against the fake daemon.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, waitUntil } from './lib/stack.mjs';
import {
  answerDialogs,
  loadAmount,
  sidebarSettled,
  plantCorpus,
  runPollsAndWait,
  textOf,
  waitForText,
} from './sidebar_page.mjs';

const stack = withStack({ prefix: '/embedder' });

async function amountOptions(page) {
  return page.$$eval('#load-count-select option', (options) =>
    options.map((o) => [o.value, o.textContent, o.disabled]),
  );
}

async function loadButton(page) {
  return page.$eval('#load-btn', (b) => ({
    text: b.textContent.trim(),
    disabled: b.disabled,
    icon: b.querySelector('i')?.className ?? '',
  }));
}

async function visible(page, id) {
  return page.locator(`#${id}`).isVisible();
}

async function batchesSent() {
  return (await stack.daemon.calls('corpus.load_batch')).map((c) => c.params);
}

describe('Loader view', () => {
  it('offers nothing to load while the corpus is empty', async () => {
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await textOf(page, '#loader-status'), 'Namespace: default 3 / 0 docs');
    assert.deepEqual(await loadButton(page), {
      text: 'Corpus Empty',
      disabled: true,
      icon: 'bi bi-exclamation-triangle me-1',
    });
    assert.equal(await textOf(page, '#load-count-info'), 'Download TriviaQA corpus first');
    assert.equal(await page.locator('#load-count-info .text-warning .bi-exclamation-triangle').count(), 1);
    assert.deepEqual(await amountOptions(page), [
      ['100', '100', true],
      ['500', '500', true],
      ['1000', '1,000', true],
      ['5000', '5,000', true],
      ['10000', '10,000', true],
      ['50000', '50,000', true],
      ['100000', '100,000', true],
      ['all', 'Load All (no corpus)', true],
    ]);
    assert.equal(await page.$eval('#loader-progress-bar', (b) => b.style.width), '0%');
    assert.equal(await visible(page, 'loader-controls'), true);
    assert.equal(await visible(page, 'loader-complete'), false);
  });

  it('shows what is left of the corpus for a partly loaded namespace', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 300 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await textOf(page, '#loader-counts'), '300 / 1,000 docs');
    assert.equal(await page.$eval('#loader-progress-bar', (b) => b.style.width), '30%');
    assert.equal(await textOf(page, '#load-count-info'), '700 documents remaining to load');
    assert.deepEqual(await loadButton(page), { text: 'Load Documents', disabled: false, icon: 'bi bi-upload me-1' });
    assert.deepEqual(await amountOptions(page), [
      ['100', '100', false],
      ['500', '500', false],
      ['1000', '1,000 (exceeds remaining)', true],
      ['5000', '5,000 (exceeds remaining)', true],
      ['10000', '10,000 (exceeds remaining)', true],
      ['50000', '50,000 (exceeds remaining)', true],
      ['100000', '100,000 (exceeds remaining)', true],
      ['all', 'Load Remaining (700 docs)', false],
    ]);
  });

  it('offers the whole corpus to an empty namespace', async () => {
    await plantCorpus(stack, { size: 5000, loaded: 0 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    await page.selectOption('#namespace-select', 'notes');
    await waitForText(page, '#loader-namespace', /^notes$/);
    await waitForText(page, '#loader-counts', /^0 \/ 5,000 docs$/);
    const options = await amountOptions(page);
    assert.deepEqual(options.at(-1), ['all', 'Load All (5,000 docs)', false]);
    assert.deepEqual(options.at(3), ['5000', '5,000', false]);
    assert.deepEqual(options.at(4), ['10000', '10,000 (exceeds remaining)', true]);
  });

  it('shows the completion block when the namespace holds the whole corpus', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 1000 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await visible(page, 'loader-complete'), true);
    assert.equal(await visible(page, 'loader-controls'), false);
    assert.equal(
      await textOf(page, '#loader-complete'),
      'All documents loaded! 1,000 documents indexed in "default" Clear & Reload Different Amount',
    );
    assert.deepEqual(await loadButton(page), { text: 'All Loaded', disabled: true, icon: 'bi bi-check-circle me-1' });
    const options = await amountOptions(page);
    assert.deepEqual(options.at(-1), ['all', 'All Loaded', true]);
    assert.ok(options.every(([, , disabled]) => disabled));
    assert.deepEqual(options[0], ['100', '100', true]);
    assert.equal(await textOf(page, '#load-count-info'), '');
  });

  it('reports a failed refresh in place and recovers on the next refresh', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 0 });
    await stack.daemon.override('info', { error: { code: -32000, message: 'Daemon restarting' } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await textOf(page, '#loader-error'), 'Loader unavailable: Daemon restarting');
    assert.equal(await page.locator('#loader-error .alert-warning').count(), 1);

    await stack.daemon.clearOverrides();
    await page.selectOption('#namespace-select', 'notes');
    await waitForText(page, '#loader-counts', /^0 \/ 1,000 docs$/);
    assert.equal(await textOf(page, '#loader-error'), '');
  });
});

describe('Amount memory', () => {
  it('restores the stored amount, reading the old "all" value', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 0 });
    const cases = [
      { stored: '999999', selected: 'all' },
      { stored: '5000', selected: '5000' },
      { stored: 'all', selected: 'all' },
      { stored: '1234', selected: '1000' },
      { stored: '<b>x</b>', selected: '1000' },
    ];
    for (const c of cases) {
      const page = await openDashboard(stack, '', {
        storage: { velkEmbedder_loadCount: c.stored },
        ready: sidebarSettled,
      });
      assert.equal(await page.$eval('#load-count-select', (s) => s.value), c.selected, c.stored);
      await page.context().close();
    }
  });

  it('stores every change of the selector', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 0 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const stored = () => page.evaluate(() => localStorage.getItem('velkEmbedder_loadCount'));
    assert.equal(await stored(), null);
    await page.selectOption('#load-count-select', '500');
    assert.equal(await stored(), '500');
    await page.selectOption('#load-count-select', 'all');
    assert.equal(await stored(), 'all');
  });
});

describe('Corpus load', () => {
  it('loads the chosen amount in batches of 250 from the namespace count, with named parameters', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 300 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const summary = await loadAmount(page, '500');

    const calls = await stack.daemon.calls('corpus.load_batch');
    assert.deepEqual(
      calls.map((c) => c.params),
      [
        { start_idx: 300, batch_size: 250, corpus_limit: 800, namespace: 'default' },
        { start_idx: 550, batch_size: 250, corpus_limit: 800, namespace: 'default' },
      ],
    );
    assert.match(
      calls[0].body,
      /"params":\{"start_idx":300,"batch_size":250,"corpus_limit":800,"namespace":"default"\}/,
    );
    assert.match(summary, /^Complete! Loaded 500 documents in \d+\.\ds \(\d+ docs\/sec\)$/);
    assert.equal(await page.locator('#load-progress .alert-success .bi-check-circle').count(), 1);

    // The final refresh re-reads the daemon: 800 loaded, 200 left.
    await waitForText(page, '#loader-counts', /^800 \/ 1,000 docs$/);
    assert.equal(await textOf(page, '#load-count-info'), '200 documents remaining to load');
    assert.deepEqual(await loadButton(page), { text: 'Load Documents', disabled: false, icon: 'bi bi-upload me-1' });
    await waitForText(page, '#doc-count-display', /^800$/);
    assert.equal(await page.evaluate(() => localStorage.getItem('velkEmbedder_loadCount')), '500');
  });

  it('loads all that remains and then shows the completion block', async () => {
    await plantCorpus(stack, { size: 600, loaded: 100 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const summary = await loadAmount(page, 'all');
    assert.deepEqual(
      (await batchesSent()).map((p) => [p.start_idx, p.batch_size, p.corpus_limit]),
      [
        [100, 250, 600],
        [350, 250, 600],
      ],
    );
    assert.match(summary, /^Complete! Loaded 500 documents in /);
    await page.locator('#loader-complete').waitFor({ state: 'visible' });
    assert.equal(await textOf(page, '#loader-complete-info'), '600 documents indexed in "default"');
    assert.equal(await visible(page, 'loader-controls'), false);
  });

  it('reads partial batch answers with their fallbacks', async () => {
    // start 300, 500 wanted: without usable figures each batch counts as full and the next one
    // starts right after it; "done" ends the run early.
    const cases = [
      { name: 'no loaded, no end', answers: [{}, {}], starts: [300, 550], summary: 'Loaded 500 documents' },
      {
        name: 'zero and negative figures',
        answers: [
          { loaded: 0, end: 0 },
          { loaded: -5, end: -1 },
        ],
        starts: [300, 550],
        summary: 'Loaded 500 documents',
      },
      {
        name: 'done after the first batch',
        answers: [{ loaded: 120, end: 420, done: true }],
        starts: [300],
        summary: 'Loaded 120 documents',
      },
      {
        name: 'end skips ahead',
        answers: [{ loaded: 200, end: 600 }, { loaded: 250, end: 850, done: false }, { done: true }],
        starts: [300, 600, 850],
        summary: 'Loaded 500 documents',
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await plantCorpus(stack, { size: 1000, loaded: 300 });
      for (const result of c.answers) await stack.daemon.override('corpus.load_batch', { result }, { times: 1 });
      const page = await openDashboard(stack, '', { ready: sidebarSettled });
      const summary = await loadAmount(page, '500');
      const sent = await batchesSent();
      assert.deepEqual(
        sent.map((p) => p.start_idx),
        c.starts,
        c.name,
      );
      assert.ok(
        sent.every((p) => p.corpus_limit === 800),
        c.name,
      );
      assert.ok(summary.includes(c.summary), `${c.name}: ${summary}`);
      await page.context().close();
    }
  });

  it('starts from the count of the namespace it loads into, even one made current without a selector change', async () => {
    // The address makes "notes" current after the loader's first refresh read "default".
    await plantCorpus(stack, { size: 1000, loaded: 300 });
    const page = await openDashboard(stack, '#/search?ns=notes', { ready: sidebarSettled });
    await page.waitForFunction(() => getNamespace() === 'notes');
    const summary = await loadAmount(page, '500');
    assert.deepEqual(await batchesSent(), [
      { start_idx: 0, batch_size: 250, corpus_limit: 500, namespace: 'notes' },
      { start_idx: 250, batch_size: 250, corpus_limit: 500, namespace: 'notes' },
    ]);
    assert.match(summary, /^Complete! Loaded 500 documents in /);
    await waitForText(page, '#loader-counts', /^500 \/ 1,000 docs$/);
    assert.equal(await textOf(page, '#loader-namespace'), 'notes');
  });

  it('keeps the batches loaded before a failure and shows the real counts afterwards', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 300 });
    await stack.daemon.override('corpus.load_batch', { delayMs: 0 }, { times: 1 });
    await stack.daemon.override(
      'corpus.load_batch',
      { error: { code: -32000, message: 'Corpus shard unreadable' } },
      { times: 1 },
    );
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const summary = await loadAmount(page, 'all');
    assert.equal(summary, 'Corpus shard unreadable');
    assert.equal(await page.locator('#load-progress .alert-danger .bi-exclamation-triangle').count(), 1);
    assert.equal((await batchesSent()).length, 2);
    await waitForText(page, '#loader-counts', /^550 \/ 1,000 docs$/);
    await waitForText(page, '#doc-count-display', /^550$/);
    assert.deepEqual(await loadButton(page), { text: 'Load Documents', disabled: false, icon: 'bi bi-upload me-1' });
  });

  it('holds the namespace card and the load button while a batch is pending, until the time-out', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 300 });
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    await stack.daemon.override('corpus.load_batch', { hang: true });
    await page.selectOption('#load-count-select', '500');
    await page.click('#load-btn');
    await waitForText(page, '#load-progress', /^Loading\.\.\. 0 \/ 500 docs 0%$/);
    assert.deepEqual(await loadButton(page), {
      text: 'Loading...',
      disabled: true,
      icon: 'bi bi-hourglass-split me-1',
    });
    assert.equal(await page.evaluate(() => window.isLoadingCorpus), true);

    const nsCalls = (await stack.daemon.calls('namespace.stats')).length;
    await runPollsAndWait(page, 10_000);
    assert.equal((await stack.daemon.calls('namespace.stats')).length, nsCalls);
    assert.deepEqual(await loadButton(page), {
      text: 'Loading...',
      disabled: true,
      icon: 'bi bi-hourglass-split me-1',
    });

    await page.clock.runFor(50_000);
    assert.equal(await waitForText(page, '#load-progress', /timed out/), 'Request timed out after 60s');
    await page.waitForFunction(() => !window.isLoadingCorpus);
    await waitForText(page, '#loader-counts', /^300 \/ 1,000 docs$/);
    assert.deepEqual(await loadButton(page), { text: 'Load Documents', disabled: false, icon: 'bi bi-upload me-1' });
  });

  it('shows the progress of each batch', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 0 });
    await stack.daemon.override('corpus.load_batch', { delayMs: 0 }, { times: 1 });
    await stack.daemon.override('corpus.load_batch', { hang: true });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    await page.selectOption('#load-count-select', '1000');
    await page.click('#load-btn');
    assert.equal(await waitForText(page, '#load-progress', /^Loading\.\.\. 250/), 'Loading... 250 / 1,000 docs 25%');
    assert.equal(await page.$eval('#load-progress .progress-bar', (b) => b.style.width), '25%');
    await waitForText(page, '#loader-counts', /^250 \/ 1,000 docs$/);
    assert.equal(await page.$eval('#loader-progress-bar', (b) => b.style.width), '25%');
  });
});

describe('Reset', () => {
  it('clears the namespace after confirmation and offers the whole corpus again', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 1000 });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const declined = answerDialogs(page, false);
    await page.click('#loader-reset-btn');
    await waitUntil(() => declined.length === 1);
    assert.deepEqual(declined, [
      { type: 'confirm', message: 'Clear all documents from "default" and load a different amount?' },
    ]);
    assert.equal((await stack.daemon.calls('index.clear')).length, 0);

    page.removeAllListeners('dialog');
    answerDialogs(page, true);
    await page.click('#loader-reset-btn');
    await page.locator('#loader-controls').waitFor({ state: 'visible' });
    assert.deepEqual(
      (await stack.daemon.calls('index.clear')).map((c) => c.params),
      [['default']],
    );
    assert.equal(await textOf(page, '#loader-counts'), '0 / 1,000 docs');
    assert.equal(await visible(page, 'loader-complete'), false);
    assert.deepEqual((await amountOptions(page)).at(-1), ['all', 'Load All (1,000 docs)', false]);
    await waitForText(page, '#doc-count-display', /^0$/);
  });

  it('reports a failed clear in the card', async () => {
    await plantCorpus(stack, { size: 1000, loaded: 1000 });
    await stack.daemon.override('index.clear', { error: { code: -32000, message: 'Database locked' } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    answerDialogs(page, true);
    await page.click('#loader-reset-btn');
    assert.equal(await waitForText(page, '#loader-error', /.+/), 'Failed to clear namespace: Database locked');
    assert.equal(await visible(page, 'loader-complete'), true);
  });
});

describe('Hostile daemon', () => {
  it('inserts namespace names and error messages as text', async () => {
    const name = hostileString('ns', 1);
    await stack.daemon.setModel({
      corpus: { downloaded: true, size: 500 },
      namespaces: [
        { name: 'default', quality: 1, docs: [], kv: {} },
        { name, quality: 1, docs: [], kv: {} },
      ],
    });
    // The fake daemon refuses such a name, so its stats are answered here.
    await stack.daemon.override('namespace.stats', { result: { doc_count: 500, quality: 1 } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const dialogs = answerDialogs(page, false);
    await page.selectOption('#namespace-select', name);
    await waitForText(page, '#loader-namespace', /ns$/);
    assert.equal(await textOf(page, '#loader-namespace'), name);
    assert.equal(await textOf(page, '#loader-complete-info'), `500 documents indexed in "${name}"`);
    await page.click('#loader-reset-btn');
    await waitUntil(() => dialogs.length === 1);
    assert.equal(dialogs[0].message, `Clear all documents from "${name}" and load a different amount?`);

    const message = hostileString('failure', 4);
    await stack.daemon.clearOverrides();
    await stack.daemon.override('*', { error: { code: -32000, message } });
    await page.selectOption('#namespace-select', 'default');
    assert.equal(await waitForText(page, '#loader-error', /failure/), `Loader unavailable: ${message}`);
    await assertNotPwned(page);
  });
});
