// Browser tests of the hash router: the initial hash, tab clicks and selector changes writing the
// hash, and back/forward restoring tab and namespace.
import { describe, it, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard } from './lib/stack.mjs';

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
