// Browser tests of the sidebar's Server and Namespace cards: what they show for full, partial and
// failing answers, their polls and triggers, the TriviaQA download and Clear Namespace.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, waitUntil } from './lib/stack.mjs';
import {
  answerDialogs,
  markServerCard,
  sidebarSettled,
  runPollsAndWait,
  serverCardReplaced,
  textOf,
  waitForText,
} from './sidebar_page.mjs';

const stack = withStack({ prefix: '/embedder' });

async function refreshServerCard(page) {
  await markServerCard(page);
  await page.click('#refresh-server-stats');
  await serverCardReplaced(page);
}

async function refreshNamespaceCard(page) {
  await page.$eval('#namespace-stats-area', (el) => {
    el.innerHTML = '';
  });
  await page.click('#refresh-ns-stats');
  await page.waitForFunction(() => document.getElementById('namespace-stats-area').childElementCount > 0);
}

async function clearButton(page) {
  return page.$eval('#clear-namespace-btn', (b) => ({ text: b.textContent.trim(), disabled: b.disabled }));
}

async function callCount(method) {
  return (await stack.daemon.calls(method)).length;
}

describe('Server card', () => {
  it('shows the daemon info and corpus figures, with fallbacks for missing fields', async () => {
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const cases = [
      {
        info: { models_loaded: 'Q1-Q2', reranker_available: true },
        corpus: { count: 1234567, size_mb: 3.14159 },
        text:
          'Models Loaded Q1-Q2 Reranker Available TriviaQA Corpus Q&A Pairs 1,234,567 Corpus DB 3.14 MB ' +
          'TriviaQA Ready 1,234,567 Q&A pairs available',
      },
      {
        info: {},
        corpus: {},
        text: 'Models Loaded - Reranker Not loaded TriviaQA Corpus Q&A Pairs 0 Corpus DB 0.00 MB Download TriviaQA',
      },
      {
        info: { models_loaded: '', reranker_available: 0 },
        corpus: { count: 0, size_mb: null },
        text: 'Models Loaded - Reranker Not loaded TriviaQA Corpus Q&A Pairs 0 Corpus DB 0.00 MB Download TriviaQA',
      },
    ];
    for (const c of cases) {
      await stack.daemon.clearOverrides();
      await stack.daemon.override('info', { result: c.info });
      await stack.daemon.override('corpus.stats', { result: c.corpus });
      await refreshServerCard(page);
      assert.equal(await textOf(page, '#server-stats-content'), c.text, JSON.stringify(c));
    }
  });

  it('reports a failed poll in place and recovers on the next 10 s poll', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    await stack.daemon.override('corpus.stats', { status: 502, body: 'Bad Gateway' });
    await page.clock.runFor(10_000);
    assert.equal(
      await waitForText(page, '#server-stats-content', /unavailable/),
      'Server stats unavailable: Backend unavailable (HTTP 502): Bad Gateway',
    );
    assert.equal(await page.locator('#server-stats-content .alert-warning').count(), 1);

    await stack.daemon.clearOverrides();
    await page.clock.runFor(10_000);
    await waitForText(page, '#server-stats-content', /^Models Loaded Q1-Q4/);
  });

  it('downloads the corpus, then shows it as ready in the card and the loader', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    await page.evaluate(() => sessionStorage.setItem('corpusInfoCached', '{"count":0}'));
    await page.click('#corpus-download-btn');

    assert.equal(await waitForText(page, '#corpus-download-result', /Q&A/), 'Downloaded 2,000 Q&A pairs');
    assert.equal(await page.locator('#corpus-download-result .alert-success .bi-check-circle').count(), 1);
    const button = page.locator('#corpus-download-btn');
    assert.equal(await button.isDisabled(), true);
    assert.equal(await textOf(page, '#corpus-download-btn'), 'Downloaded');
    assert.match(await button.getAttribute('class'), /\bbtn-success\b/);
    assert.doesNotMatch(await button.getAttribute('class'), /btn-outline-success/);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corpusInfoCached')), null);
    assert.deepEqual(
      (await stack.daemon.calls('corpus.download')).map((c) => c.params),
      [[]],
    );

    // 500 ms later the server card and the loader both re-read the daemon.
    await page.clock.runFor(500);
    await waitForText(page, '#server-stats-content', /TriviaQA Ready 2,000 Q&A pairs available$/);
    assert.equal(await page.locator('#corpus-download-btn').count(), 0);
    await waitForText(page, '#loader-counts', /^3 \/ 2,000 docs$/);
  });

  it('tells an earlier download apart from a fresh one', async () => {
    await stack.daemon.override('corpus.download', { result: { status: 'already_loaded', count: 1500 } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    await page.click('#corpus-download-btn');
    assert.equal(await waitForText(page, '#corpus-download-result', /Q&A/), 'Already downloaded: 1,500 Q&A pairs');
    assert.equal(await page.locator('#corpus-download-result .alert-info .bi-info-circle').count(), 1);
    assert.equal(await page.locator('#corpus-download-btn').isDisabled(), true);
    assert.equal(await textOf(page, '#corpus-download-btn'), 'Downloaded');
  });

  it('shows a failed download under the button and offers it again', async () => {
    await stack.daemon.override('corpus.download', { error: { code: -32000, message: 'Disk full' } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    await page.click('#corpus-download-btn');
    assert.equal(await waitForText(page, '#corpus-download-result', /Disk/), 'Disk full');
    assert.equal(await page.locator('#corpus-download-result .alert-danger .bi-exclamation-triangle').count(), 1);
    assert.equal(await page.locator('#corpus-download-btn').isDisabled(), false);
    assert.equal(await textOf(page, '#corpus-download-btn'), 'Download TriviaQA');
  });

  it('keeps a running download on show when a poll re-renders the card', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    await stack.daemon.override('corpus.download', { hang: true });
    await page.click('#corpus-download-btn');
    await waitForText(page, '#corpus-download-result', /^Extracting TriviaQA data\.\.\.$/);

    await runPollsAndWait(page, 10_000);
    assert.equal(await page.locator('#corpus-download-btn').isDisabled(), true);
    assert.equal(await textOf(page, '#corpus-download-btn'), 'Downloading...');
    assert.equal(await textOf(page, '#corpus-download-result'), 'Extracting TriviaQA data...');
    assert.equal(await callCount('corpus.download'), 1);
  });
});

describe('Namespace card', () => {
  it('renders the stats with fallbacks for missing fields', async () => {
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const cases = [
      {
        stats: { quality: 3, embed_dim: 768, doc_count: 12345, storage_mb: 1.5 },
        text: 'Quality Q3 - Quality Dimensions 768d Documents 12,345 DB (Disk) 1.50 MB Clear Namespace',
      },
      { stats: {}, text: 'Quality Q1 - Fast Dimensions 0d Documents 0 DB (Disk) 0.00 MB Clear Namespace' },
      {
        stats: { quality: 0, embed_dim: 384, doc_count: 7, storage_mb: null },
        text: 'Quality Q1 - Fast Dimensions 384d Documents 7 DB (Disk) 0.00 MB Clear Namespace',
      },
      {
        stats: { quality: 9, embed_dim: 1536, doc_count: 0, storage_mb: 0.005 },
        text: 'Quality Q9 - Unknown Dimensions 1536d Documents 0 DB (Disk) 0.01 MB Clear Namespace',
      },
    ];
    for (const c of cases) {
      await stack.daemon.clearOverrides();
      await stack.daemon.override('namespace.stats', { result: c.stats });
      await refreshNamespaceCard(page);
      assert.equal(await textOf(page, '#namespace-stats-area'), c.text, JSON.stringify(c.stats));
    }
    assert.equal(await textOf(page, '#doc-count-display'), '0');
    assert.equal(await textOf(page, '#db-size-display'), '0.01 MB');
  });

  it('follows the namespace chosen in the navigation bar', async () => {
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await textOf(page, '#ns-stats-name'), 'default');
    await page.selectOption('#namespace-select', 'notes');
    await waitForText(page, '#ns-stats-name', /^notes$/);
    await waitForText(page, '#namespace-stats-area', /Q2 - Balanced .* Documents 2 /);
    const sent = (await stack.daemon.calls('namespace.stats')).map((c) => c.params);
    assert.deepEqual(sent.at(-1), ['notes']);
  });

  it('is polled every 10 s, but not while the amount selector has the focus', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    const before = await callCount('namespace.stats');

    await page.focus('#load-count-select');
    await runPollsAndWait(page, 10_000);
    assert.equal(await callCount('namespace.stats'), before);

    await page.locator('#load-count-select').blur();
    await page.evaluate(() => {
      document.getElementById('doc-count-display').dataset.stale = '1';
    });
    await page.clock.runFor(10_000);
    await page.waitForFunction(() => document.getElementById('doc-count-display')?.dataset.stale === undefined);
    assert.equal(await callCount('namespace.stats'), before + 1);
  });

  it('reports a failed poll in place and recovers on the next poll', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    await stack.daemon.override('namespace.stats', {
      error: { code: -32000, message: 'Namespace not found: default' },
    });
    await page.clock.runFor(10_000);
    assert.equal(
      await waitForText(page, '#namespace-stats-area', /unavailable/),
      'Namespace stats unavailable: Namespace not found: default',
    );
    await stack.daemon.clearOverrides();
    await page.clock.runFor(10_000);
    await waitForText(page, '#namespace-stats-area', /^Quality Q1 - Fast/);
  });

  it('clears the namespace only after the user confirms', async () => {
    const page = await openDashboard(stack, '', { clock: 'paused', ready: sidebarSettled });
    const declined = answerDialogs(page, false);
    await page.click('#clear-namespace-btn');
    await waitUntil(() => declined.length === 1);
    assert.deepEqual(declined, [{ type: 'confirm', message: "Delete all documents in 'default'?" }]);
    // Had the click gone on, the button would already read "Clearing..." and be disabled.
    assert.deepEqual(await clearButton(page), { text: 'Clear Namespace', disabled: false });
    assert.equal(await callCount('index.clear'), 0);

    page.removeAllListeners('dialog');
    answerDialogs(page, true);
    await page.click('#clear-namespace-btn');
    await waitUntil(async () => (await callCount('index.clear')) === 1);
    await page.waitForFunction(() => !document.getElementById('clear-namespace-btn').disabled);
    assert.deepEqual(await clearButton(page), { text: 'Clear Namespace', disabled: false });
    assert.deepEqual(
      (await stack.daemon.calls('index.clear')).map((c) => c.params),
      [['default']],
    );
    // The card re-reads the namespace 300 ms after the clear.
    await page.clock.runFor(300);
    await waitForText(page, '#doc-count-display', /^0$/);
  });

  it('reports a failed clear with a blocking alert and restores the button', async () => {
    await stack.daemon.override('index.clear', { error: { code: -32000, message: 'Database locked' } });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    const dialogs = answerDialogs(page, true);
    const consoleLines = [];
    page.on('console', (msg) => consoleLines.push(msg.text()));
    await page.click('#clear-namespace-btn');
    await waitUntil(() => dialogs.length === 2);
    await page.waitForFunction(() => !document.getElementById('clear-namespace-btn').disabled);
    assert.deepEqual(
      dialogs.map((d) => [d.type, d.message]),
      [
        ['confirm', "Delete all documents in 'default'?"],
        ['alert', 'Failed to clear namespace: Database locked'],
      ],
    );
    assert.equal(await textOf(page, '#clear-namespace-btn'), 'Clear Namespace');
    assert.ok(
      consoleLines.some((line) => line.startsWith('[ClearNamespace] Error:')),
      consoleLines.join('\n'),
    );
  });
});

describe('Hostile daemon', () => {
  it('shows markup in answers and error messages as text in both cards', async () => {
    const models = hostileString('models', 0);
    const count = hostileString('count', 1);
    await stack.daemon.override('info', { result: { models_loaded: models, reranker_available: true } });
    await stack.daemon.override('corpus.stats', { result: { count, size_mb: hostileString('size', 2) } });
    await stack.daemon.override('namespace.stats', {
      result: {
        quality: hostileString('q', 3),
        embed_dim: hostileString('dim', 4),
        doc_count: count,
        storage_mb: count,
      },
    });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.match(
      await textOf(page, '#server-stats-content'),
      /^Models Loaded <img src=x onerror="window.__pwned=1">models /,
    );
    assert.equal(
      await textOf(page, '#namespace-stats-area'),
      'Quality Q1 - Fast Dimensions 0d Documents 0 DB (Disk) 0.00 MB Clear Namespace',
    );

    const message = hostileString('failure', 3);
    await stack.daemon.clearOverrides();
    await stack.daemon.override('*', { error: { code: -32000, message } });
    await page.click('#refresh-server-stats');
    await page.click('#refresh-ns-stats');
    assert.equal(
      await waitForText(page, '#server-stats-content', /unavailable/),
      `Server stats unavailable: ${message}`,
    );
    assert.equal(
      await waitForText(page, '#namespace-stats-area', /unavailable/),
      `Namespace stats unavailable: ${message}`,
    );

    await stack.daemon.clearOverrides();
    await stack.daemon.override('corpus.download', { error: { code: -32000, message } });
    await page.click('#refresh-server-stats');
    await page.locator('#corpus-download-btn').click();
    assert.equal(await waitForText(page, '#corpus-download-result', /failure/), message);
    await assertNotPwned(page);
  });
});
