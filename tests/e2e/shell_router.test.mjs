// Browser tests of the hash router: the initial hash, tab clicks and selector changes writing the
// hash, and back/forward restoring tab and namespace.
import { describe, it, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, seedLocalStorage, waitUntil } from './lib/stack.mjs';
import { METHODS, namedArgs } from '../support/fake-daemon/methods.mjs';

// Pages stay open until the file ends: some tests hand them to later checks.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

async function routeState(page) {
  return page.evaluate(() => ({
    hash: location.hash,
    active: document.querySelector('[data-route].nav-link.active')?.getAttribute('data-route'),
    pane: document.querySelector('.tab-content > .tab-pane.active')?.id,
    ns: getNamespace(),
    stored: localStorage.getItem('velkembedder_namespace'),
    historyLength: history.length,
  }));
}

describe('initial hash', () => {
  // The history length of a fresh tab that opened the page with a complete hash.
  let freshHistoryLength;
  before(async () => {
    const page = await openDashboard(stack, '#/search');
    freshHistoryLength = await page.evaluate(() => history.length);
    await page.close();
  });

  // The namespace list never answers here, so the namespace seen is the one the hash gave.
  const cases = [
    { hash: '', hashAfter: '#/search', tab: 'search', pane: 'tab-search', ns: 'default' },
    { hash: '#', hashAfter: '#/search', tab: 'search', pane: 'tab-search', ns: 'default' },
    { hash: '#/kvs?ns=prod', hashAfter: '#/kvs?ns=prod', tab: 'kvs', pane: 'tab-kvs', ns: 'prod', stored: 'prod' },
    { hash: '#/add-docs', hashAfter: '#/add-docs', tab: 'add-docs', pane: 'tab-add', ns: 'default' },
    { hash: '#/unknown', hashAfter: '#/unknown', tab: 'search', pane: 'tab-search', ns: 'default' },
    { hash: '#/constructor', hashAfter: '#/constructor', tab: 'search', pane: 'tab-search', ns: 'default' },
    { hash: '#/?ns=a', hashAfter: '#/?ns=a', tab: 'search', pane: 'tab-search', ns: 'a', stored: 'a' },
    { hash: '#/search?ns=', hashAfter: '#/search?ns=', tab: 'search', pane: 'tab-search', ns: 'default' },
    {
      hash: '#/logs?x=1&ns=a&ns=b%20c',
      hashAfter: '#/logs?x=1&ns=a&ns=b%20c',
      tab: 'logs',
      pane: 'tab-logs',
      ns: 'b c',
      stored: 'b c',
    },
    { hash: '#/docs?ns=%E0%A4%A', hashAfter: '#/docs?ns=%E0%A4%A', tab: 'docs', pane: 'tab-docs', ns: 'default' },
  ];
  for (const c of cases) {
    it(`"${c.hash}" opens ${c.tab} with namespace ${c.ns}`, async () => {
      await stack.daemon.override('namespace.list', { hang: true });
      const page = await openDashboard(stack, c.hash);
      const state = await routeState(page);
      assert.equal(state.hash, c.hashAfter);
      assert.equal(state.active, c.tab);
      assert.equal(state.pane, c.pane);
      assert.equal(state.ns, c.ns);
      assert.equal(state.stored, c.stored ?? 'default');
      // Rewriting an empty hash replaces the entry instead of adding one.
      assert.equal(state.historyLength, freshHistoryLength);
      await page.close();
    });
  }

  it('a stored namespace is kept while the URL reads #/search', async () => {
    await stack.daemon.override('namespace.list', { hang: true });
    const page = await openDashboard(stack, '', { storage: { velkembedder_namespace: 'kept' } });
    const state = await routeState(page);
    assert.equal(state.hash, '#/search');
    assert.equal(state.ns, 'kept');
    // The first tab change writes the namespace into the hash.
    await page.click('#tab-btn-embed');
    assert.equal((await routeState(page)).hash, '#/embed?ns=kept');
    await page.close();
  });
});

describe('navigation', () => {
  beforeEach(async () => {
    await stack.daemon.override('namespace.list', {
      result: {
        namespaces: [
          { name: 'default', quality: 2, doc_count: 1 },
          { name: 'a b', quality: 1, doc_count: 2 },
          { name: 'c', quality: 3, doc_count: 3 },
        ],
      },
    });
  });

  it('tab clicks and selector changes add history entries that back and forward restore', async () => {
    const page = await openDashboard(stack, '#/search');
    await page.locator('#namespace-select option[value="c"]').waitFor({ state: 'attached' });
    const start = (await routeState(page)).historyLength;

    await page.click('#tab-btn-embed');
    await page.selectOption('#namespace-select', 'a b');
    await page.click('#tab-btn-kvs');
    await page.selectOption('#namespace-select', 'default');
    let state = await routeState(page);
    assert.equal(state.hash, '#/kvs');
    assert.equal(state.historyLength, start + 4);

    const expectBack = [
      { hash: '#/kvs?ns=a%20b', active: 'kvs', ns: 'a b' },
      { hash: '#/embed?ns=a%20b', active: 'embed', ns: 'a b' },
      // A hash without ns leaves the namespace as it is.
      { hash: '#/embed', active: 'embed', ns: 'a b' },
      { hash: '#/search', active: 'search', ns: 'a b' },
    ];
    for (const expected of expectBack) {
      await page.goBack();
      await page.waitForFunction((h) => location.hash === h, expected.hash);
      state = await routeState(page);
      assert.deepEqual({ hash: state.hash, active: state.active, ns: state.ns }, expected);
      assert.equal(await page.inputValue('#namespace-select'), expected.ns);
    }
    await page.goForward();
    await page.waitForFunction(() => location.hash === '#/embed');
    await page.goForward();
    await page.waitForFunction(() => location.hash === '#/embed?ns=a%20b');
    state = await routeState(page);
    assert.deepEqual({ active: state.active, ns: state.ns }, { active: 'embed', ns: 'a b' });
    // Router activations (back, forward) never add entries of their own.
    assert.equal(state.historyLength, start + 4);
    await page.close();
  });

  it('the brand link shows the Search tab and keeps the bare "#"', async () => {
    const page = await openDashboard(stack, '#/logs?ns=c');
    await page.click('a.navbar-brand');
    await page.waitForFunction(() => document.getElementById('tab-btn-search').classList.contains('active'));
    const state = await routeState(page);
    assert.equal(page.url(), stack.url + '#');
    assert.equal(state.ns, 'c');
    await page.close();
  });

  it('selecting a namespace with characters that need encoding writes it percent-encoded', async () => {
    const page = await openDashboard(stack, '#/rerank');
    await page.locator('#namespace-select option[value="a b"]').waitFor({ state: 'attached' });
    await page.selectOption('#namespace-select', 'a b');
    assert.equal((await routeState(page)).hash, '#/rerank?ns=a%20b');
    // The same hash is not pushed twice.
    const length = (await routeState(page)).historyLength;
    await page.evaluate(() => document.getElementById('namespace-select').dispatchEvent(new Event('change')));
    assert.equal((await routeState(page)).historyLength, length);
    await page.close();
  });
});

describe("the address's namespace, current before any view reads it", () => {
  beforeEach(async () => {
    // Only this test's page may call the daemon: the calls name the namespaces it read. The pages
    // of earlier tests poll, so they are closed and what they sent is forgotten.
    await stack.closePages();
    await stack.daemon.reset();
    await stack.daemon.setModel({
      namespaces: ['default', 'beta'].map((name) => ({ name, quality: 1, docs: [], kv: {} })),
    });
  });

  // Runs before the page's scripts: notes the current namespace when the start-up handlers run
  // (this one first), when each tab is shown, and each namespace-changed event.
  function recordNamespaceReads() {
    const seen = (window.__namespaceSeen = []);
    document.addEventListener('DOMContentLoaded', () => {
      seen.push(['start', getNamespace()]);
      for (const button of document.querySelectorAll('[data-route][data-bs-toggle="tab"]')) {
        button.addEventListener('shown.bs.tab', () => seen.push([`shown ${button.dataset.route}`, getNamespace()]));
      }
      document.addEventListener('namespace-changed', (event) => seen.push(['changed', event.detail.namespace]));
    });
  }

  async function openRecording(hash) {
    const page = await stack.newPage();
    await seedLocalStorage(page, { velkembedder_namespace: 'default' });
    await page.addInitScript(recordNamespaceReads);
    await page.goto(stack.url + hash);
    await page.waitForFunction(() => document.readyState === 'complete');
    return page;
  }

  const seenSoFar = (page) => page.evaluate(() => window.__namespaceSeen.splice(0));

  // The namespace each daemon call names, for the calls that name one.
  async function namespacesCalled() {
    return (await stack.daemon.calls())
      .filter((call) => Object.hasOwn(METHODS, call.method))
      .map((call) => {
        const args = namedArgs(call.params, METHODS[call.method].args);
        return [call.method, call.method === 'namespace.stats' ? args.name : args.namespace];
      })
      .filter(([, namespace]) => namespace !== undefined);
  }

  for (const route of ['evaluate', 'kvs', 'compare', 'logs']) {
    it(`a page opened on #/${route}?ns=beta reads beta from the start, whatever was stored`, async () => {
      const page = await openRecording(`#/${route}?ns=beta`);
      assert.deepEqual(await seenSoFar(page), [
        ['start', 'beta'],
        [`shown ${route}`, 'beta'],
      ]);
      // The loader's first read and the first poll of the namespace's figures, then every call so far.
      await waitUntil(async () => (await stack.daemon.calls('namespace.stats')).length >= 2, {
        what: 'the namespace figures read twice',
      });
      const called = await namespacesCalled();
      assert.deepEqual(
        called.filter(([, namespace]) => namespace !== 'beta'),
        [],
      );
      assert.equal(await page.evaluate(() => localStorage.getItem('velkembedder_namespace')), 'beta');
      await page.close();
    });
  }

  it('an address that arrives while the page is open makes its namespace current before its tab shows', async () => {
    const page = await openRecording('#/search');
    await page.locator('#namespace-select option[value="beta"]').waitFor({ state: 'attached' });
    // The Search tab is the one the page starts with, so showing it sends no event.
    assert.deepEqual(await seenSoFar(page), [['start', 'default']]);
    await page.evaluate(() => {
      location.hash = '#/evaluate?ns=beta';
    });
    await page.locator('#tab-btn-evaluate.active').waitFor();
    assert.deepEqual(await seenSoFar(page), [
      ['changed', 'beta'],
      ['shown evaluate', 'beta'],
    ]);
    // Back to an address without a namespace: it stays; forward again: no change to tell.
    await page.goBack();
    await page.locator('#tab-btn-search.active').waitFor();
    await page.goForward();
    await page.locator('#tab-btn-evaluate.active').waitFor();
    assert.deepEqual(await seenSoFar(page), [
      ['shown search', 'beta'],
      ['shown evaluate', 'beta'],
    ]);
    await page.close();
  });

  it('the selector tells views of each change once, and of choosing the same namespace not at all', async () => {
    const page = await openRecording('#/compare');
    await page.locator('#namespace-select option[value="beta"]').waitFor({ state: 'attached' });
    await seenSoFar(page);
    await page.selectOption('#namespace-select', 'beta');
    await page.evaluate(() => document.getElementById('namespace-select').dispatchEvent(new Event('change')));
    await page.selectOption('#namespace-select', 'default');
    assert.deepEqual(await seenSoFar(page), [
      ['changed', 'beta'],
      ['changed', 'default'],
    ]);
    await page.close();
  });
});
