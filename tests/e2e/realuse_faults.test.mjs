// Browser tests of what goes wrong in an hour of real use: the corpus loader after the namespace
// changed under it, the operation log and the namespace selector under their polls, the address
// after a create or delete, storage that throws, fields the daemon leaves out, and a stopped daemon.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard } from './lib/stack.mjs';
import { answerDialogs, loadAmount, corpusDocs, sidebarSettled, textOf, waitForText } from './sidebar_page.mjs';
import { selectorOptions, waitForNamespaces } from './shell_page.mjs';
import { LOG_LOADS, entryInView, poll } from './logs_page.mjs';

const stack = withStack({ prefix: '/embedder' });

async function batchesSent() {
  return (await stack.daemon.calls('corpus.load_batch')).map((c) => c.params);
}

async function defaultDocIds() {
  return (await stack.daemon.model()).namespaces.find((n) => n.name === 'default').docs.map((d) => d.id);
}

const entryIds = (from, to) => Array.from({ length: to - from }, (_, i) => `trivia-${from + i}`);

describe('corpus loader', () => {
  it("starts every run from the daemon's count, whatever changed the namespace since the card was drawn", async () => {
    const cases = [
      {
        name: "cleared with the Namespace card's button",
        change: async (page) => {
          answerDialogs(page, true);
          await page.click('#clear-namespace-btn');
          // The loader card is refreshed by the clear, not only at the next run.
          await waitForText(page, '#loader-counts', /^0 \/ 2,000 docs$/);
        },
        start: 0,
      },
      {
        name: 'filled by another client',
        change: () =>
          stack.daemon.setModel({ namespaces: [{ name: 'default', quality: 1, docs: corpusDocs(700), kv: {} }] }),
        start: 700,
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await stack.daemon.setModel({ corpus: { downloaded: true, size: 2000 } });
      const page = await openDashboard(stack, '', { ready: sidebarSettled });
      // The seed's three documents stand where the corpus would begin.
      assert.match(await loadAmount(page, '500'), /^Complete! Loaded 500 documents/, c.name);
      assert.deepEqual(
        (await batchesSent()).map((p) => p.start_idx),
        [3, 253],
        c.name,
      );

      await c.change(page);
      const before = (await batchesSent()).length;
      assert.match(await loadAmount(page, '500'), /^Complete! Loaded 500 documents/, c.name);
      assert.deepEqual(
        (await batchesSent()).slice(before),
        [
          { start_idx: c.start, batch_size: 250, corpus_limit: c.start + 500, namespace: 'default' },
          { start_idx: c.start + 250, batch_size: 250, corpus_limit: c.start + 500, namespace: 'default' },
        ],
        c.name,
      );
      assert.deepEqual(
        (await defaultDocIds()).filter((id) => id.startsWith('trivia-')).slice(-500),
        entryIds(c.start, c.start + 500),
        c.name,
      );
      await page.context().close();
    }
  });

  it('re-reads the counts after "Clear & Reload Different Amount"', async () => {
    await stack.daemon.setModel({
      corpus: { downloaded: true, size: 500 },
      namespaces: [{ name: 'default', quality: 1, docs: corpusDocs(500), kv: {} }],
    });
    const page = await openDashboard(stack, '', { ready: sidebarSettled });
    assert.equal(await page.locator('#loader-complete').isVisible(), true);
    // The daemon keeps one document the clear could not remove; the card must show it, not 0.
    await stack.daemon.override('index.clear', { result: { cleared: 499 } }, { times: 1 });
    await stack.daemon.setModel({ namespaces: [{ name: 'default', quality: 1, docs: corpusDocs(1), kv: {} }] });
    answerDialogs(page, true);
    const statsBefore = (await stack.daemon.calls('namespace.stats')).length;
    await page.click('#loader-reset-btn');
    await waitForText(page, '#loader-counts', /^1 \/ 500 docs$/);
    assert.ok((await stack.daemon.calls('namespace.stats')).length > statsBefore);
    assert.equal(await page.locator('#loader-controls').isVisible(), true);
  });
});

describe('operation log under its 2 s poll', () => {
  const entry = (id) => ({
    id,
    timestamp: '2026-03-04T05:06:07Z',
    status: 'completed',
    operation: 'search',
    namespace: 'default',
    message: `entry ${id}`,
    duration_ms: 5,
  });
  const logsOf = (count) => Array.from({ length: count }, (_, i) => entry(i + 1));

  function openLogs() {
    return openDashboard(stack, '#/logs', {
      clock: 'still',
      count: [LOG_LOADS],
      ready: (p) => p.waitForFunction(() => document.querySelectorAll('#logs-content > .border-bottom').length > 0),
    });
  }

  const viewerState = (page) =>
    page.$eval('#logs-content', (el) => ({
      top: el.scrollTop,
      atBottom: el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
      entries: el.querySelectorAll('.border-bottom').length,
      firstKept: el.firstElementChild?.dataset.mark === 'kept',
      selection: window.getSelection().toString(),
    }));

  it("keeps the reader's place and selection, and follows new entries only from the bottom", async () => {
    await stack.daemon.setModel({ logs: logsOf(60) });
    const page = await openLogs();
    assert.equal(await entryInView(page, 'entry 60'), true, 'a first load shows the newest entries');

    // A reader scrolls up and selects the text of the first entry.
    await page.$eval('#logs-content', (el) => {
      el.scrollTop = 0;
      el.firstElementChild.dataset.mark = 'kept';
      const range = document.createRange();
      range.selectNodeContents(el.firstElementChild.children[1]);
      window.getSelection().removeAllRanges();
      window.getSelection().addRange(range);
    });
    await poll(page);
    assert.deepEqual(
      await viewerState(page),
      { top: 0, atBottom: false, entries: 60, firstKept: true, selection: 'entry 1' },
      'an unchanged log is not drawn again',
    );

    await stack.daemon.setModel({ logs: logsOf(61) });
    await poll(page);
    const grown = await viewerState(page);
    assert.deepEqual([grown.entries, grown.top], [61, 0], 'new entries do not move a reader who scrolled up');

    await page.$eval('#logs-content', (el) => {
      el.scrollTop = el.scrollHeight;
    });
    await stack.daemon.setModel({ logs: logsOf(62) });
    await poll(page);
    const followed = await viewerState(page);
    assert.deepEqual([followed.entries, followed.atBottom], [62, true], 'a reader at the bottom follows new entries');
    assert.equal(await entryInView(page, 'entry 62'), true, 'the new entry is in view');
  });
});

describe('namespace selector under its 10 s poll', () => {
  const optionsMarked = (page) =>
    page.$$eval('#namespace-select option', (options) => options.map((o) => o.dataset.mark === 'kept'));
  const markOptions = (page) =>
    page.$$eval('#namespace-select option', (options) =>
      options.forEach((o) => {
        o.dataset.mark = 'kept';
      }),
    );

  it('is rebuilt only when the list changed, and never while it has the focus', async () => {
    const page = await openDashboard(stack, '#/search');
    await waitForNamespaces(page);
    await markOptions(page);

    await page.evaluate(() => loadNamespaces());
    assert.deepEqual(await optionsMarked(page), [true, true], 'the same list leaves the options in place');

    await page.focus('#namespace-select');
    await stack.daemon.setModel({
      namespaces: [...(await stack.daemon.model()).namespaces, { name: 'added', quality: 2, docs: [], kv: {} }],
    });
    await page.evaluate(() => loadNamespaces());
    assert.deepEqual(await optionsMarked(page), [true, true], 'a focused selector is not touched');

    await page.focus('#search-query');
    await page.evaluate(() => loadNamespaces());
    assert.deepEqual(
      (await selectorOptions(page)).map((o) => o.text),
      ['default [Q1] (3)', 'notes [Q2] (2)', 'added [Q2] (0)'],
    );
    assert.equal(await page.evaluate(() => getNamespace()), 'default');
  });
});

describe('the address follows the namespace', () => {
  it('drops a deleted namespace from the hash in place, so a reload shows the default namespace', async () => {
    await stack.daemon.setModel({
      namespaces: [
        ...(await stack.daemon.model()).namespaces,
        { name: 'old', quality: 2, docs: [], kv: { 'old.key': 1 } },
      ],
    });
    const page = await openDashboard(stack, '#/kvs?ns=old');
    await waitForText(page, '#kvs-content', /key/);
    const historyBefore = await page.evaluate(() => history.length);

    await page.click('#namespace-delete-btn');
    await page.locator('#deleteNamespaceModal.show').waitFor();
    await page.click('#ns-delete-confirm-btn');
    await page.locator('#deleteNamespaceModal').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => getNamespace() === 'default');
    assert.equal(page.url(), `${stack.url}#/kvs`);
    assert.equal(await page.evaluate(() => history.length), historyBefore, 'replaced, not pushed');

    await page.reload();
    await waitForText(page, '#kvs-content', /config/);
    assert.equal(await page.evaluate(() => getNamespace()), 'default');
  });
});

describe('blocked storage', () => {
  it('leaves the page working on its defaults when reading or writing storage throws', async () => {
    const page = await stack.newPage();
    await page.addInitScript(() => {
      const blocked = () => {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      };
      Object.defineProperty(window, 'localStorage', { get: blocked, configurable: true });
      Object.defineProperty(window, 'sessionStorage', { get: blocked, configurable: true });
    });
    await page.goto(`${stack.url}#/search`);
    await waitForNamespaces(page);
    assert.deepEqual(
      (await selectorOptions(page)).map((o) => o.text),
      ['default [Q1] (3)', 'notes [Q2] (2)'],
    );

    await page.selectOption('#namespace-select', 'notes');
    await waitForText(page, '#loader-namespace', /^notes$/);
    await page.click('#theme-toggle-btn');
    assert.equal(await page.getAttribute('html', 'data-bs-theme'), 'dark');
    // The amount selector stores its value on change (its options are disabled without a corpus).
    await page.$eval('#load-count-select', (select) => select.dispatchEvent(new Event('change')));
    await page.click('#tab-btn-kvs');
    await waitForText(page, '#kvs-content', /No data in KVS for namespace "notes"/);
    assert.deepEqual(page.consoleErrors, []);
  });
});

describe('fields the daemon leaves out', () => {
  it('shows the raw value or nothing, never "Invalid Date" or "undefined"', async () => {
    const logs = [
      { id: 1, status: 'completed', operation: 'embed', namespace: 'default', message: 'no timestamp' },
      {
        id: 2,
        timestamp: null,
        status: 'completed',
        operation: 'embed',
        namespace: 'default',
        message: 'null timestamp',
      },
      {
        id: 3,
        timestamp: 'yesterday-ish',
        status: 'completed',
        operation: 'embed',
        namespace: 'default',
        message: 'unreadable timestamp',
      },
      {
        id: 4,
        timestamp: { at: 1 },
        status: 'completed',
        operation: 'embed',
        namespace: 'default',
        message: 'object timestamp',
      },
    ];
    await stack.daemon.override('logs.get', { result: { logs } });
    await stack.daemon.override('namespace.list', {
      result: {
        namespaces: [
          { name: 'default', quality: 1 },
          { name: 'fresh', quality: 2, doc_count: null },
        ],
      },
    });
    const page = await openDashboard(stack, '#/logs');
    await page.waitForFunction(() => document.querySelectorAll('#logs-content > .border-bottom').length === 4);
    const times = await page.$$eval('#logs-content > .border-bottom', (blocks) =>
      blocks.map((b) => [b.children[1].textContent, b.querySelector('.text-nowrap').textContent]),
    );
    assert.deepEqual(times, [
      ['no timestamp', ''],
      ['null timestamp', ''],
      ['unreadable timestamp', 'yesterday-ish'],
      ['object timestamp', ''],
    ]);
    await waitForNamespaces(page);
    assert.deepEqual(
      (await selectorOptions(page)).map((o) => o.text),
      ['default [Q1] (0)', 'fresh [Q2] (0)'],
    );
  });
});

describe('a stopped daemon', () => {
  it('is named in a short plain sentence everywhere, and the navigation bar keeps its width', async () => {
    await stack.daemon.stop();
    try {
      const page = await openDashboard(stack, '#/search');
      const reason = `Backend unavailable (HTTP 502): embedding daemon not reachable at 127.0.0.1:${stack.daemon.port}`;
      await page.waitForFunction(() => document.getElementById('namespace-select').disabled);
      assert.equal(await page.textContent('#namespace-select option'), `Namespaces unavailable: ${reason}`);
      await waitForText(page, '#server-stats-content', /unavailable/);
      assert.equal(await textOf(page, '#server-stats-content'), `Server stats unavailable: ${reason}`);
      await waitForText(page, '#loader-error', /unavailable/);
      assert.equal(await textOf(page, '#loader-error'), `Loader unavailable: ${reason}`);
      const nav = await page.$eval('nav.navbar', (el) => ({
        scroll: el.scrollWidth,
        client: el.clientWidth,
        page: document.documentElement.scrollWidth,
      }));
      assert.ok(nav.scroll <= nav.client && nav.page <= 1280, JSON.stringify(nav));
    } finally {
      await stack.daemon.start();
    }
  });
});
