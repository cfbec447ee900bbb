// Browser tests of "Find similar" on listed hits: what it asks the daemon (the hit's text in the
// namespace, reranking and Top K of the search that found it), the list without the hit itself,
// the text read from the index when the hit has none, the messages when there is none or it cannot
// be read, where the list appears and where the focus goes, and hostile ids and texts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, tabShown } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const NOTES = [
  { id: 'n1', text: 'Planets of the solar system orbit the sun' },
  { id: 'n2', text: 'The solar system has eight planets' },
  { id: 'n3', text: 'Jupiter is the largest planet of the solar system' },
];

// The test seed's documents of "default", and one that is like the second.
const SEED_DOCS = [
  { id: 'doc-1', text: 'The quick brown fox jumps over the lazy dog' },
  { id: 'doc-2', text: 'Semantic search finds documents by meaning' },
  { id: 'doc-3', text: 'Rust and C++ are systems programming languages' },
];
const DOC_4 = { id: 'doc-4', text: 'Semantic search ranks documents by their meaning' };

const HOSTILE_TEXT = hostileString('[similar-text]');

// What the similar panel shows: its heading, status line, the ids listed, and where it stands.
function readPanel(page, scope) {
  return page.$eval(scope, (root) => {
    const panels = root.querySelectorAll('.similar-panel');
    const panel = panels[0];
    return {
      panels: panels.length,
      heading: panel.querySelector('h6').textContent,
      labelledBy: document.getElementById(panel.getAttribute('aria-labelledby'))?.textContent,
      status: panel.querySelector(':scope > [role="status"]').textContent,
      ids: [...panel.querySelectorAll('.similar-hits > li .fw-bold')].map((el) => el.textContent),
      texts: [...panel.querySelectorAll('.similar-hits > li .text-muted')].map((el) => el.textContent),
      buttons: panel.querySelectorAll('.similar-hits > li button.find-similar').length,
      focused: document.activeElement === panel.querySelector('h6'),
      afterList: panel.previousElementSibling?.matches('ol, .card') ?? false,
    };
  });
}

async function waitForPanel(page, scope) {
  await page.locator(`${scope} .similar-panel > [role="status"]:not(:has(.spinner-border))`).waitFor();
}

describe('Find similar', () => {
  it('searches the hit text with the namespace, reranking and Top K of the list it came from, leaving the hit out', async () => {
    // The similar search's answer: the hit itself in the middle and a hostile text after it.
    const similarAnswer = {
      hits: [
        { id: 'n2', score: 0.9, text: 'The solar system has eight planets' },
        { id: 'n1', score: 0.8, text: NOTES[0].text },
        { id: 'n3', score: 0.7, text: HOSTILE_TEXT },
      ],
      namespace: 'notes',
    };
    const cases = [
      {
        name: 'Search results',
        open: async () => {
          const page = await openDashboard(stack, '#/search?ns=notes', { ready: tabShown('search') });
          await page.fill('#search-query', 'planets of the solar system');
          await page.selectOption('#search-top-k', '5');
          await page.uncheck('#search-rerank');
          await page.click('#search-form button[type="submit"]');
          await page.locator('#search-results .card').first().waitFor();
          return page;
        },
        scope: '#search-results',
        sent: [NOTES[0].text, 5, 'notes', false],
      },
      {
        name: 'Compare column B',
        open: async () => {
          const page = await openDashboard(
            stack,
            '#/compare?q=planets+of+the+solar+system&k=20&a=default&ra=0&b=notes&rb=1',
            { ready: tabShown('compare') },
          );
          await page.locator('#compare-results .compare-side:nth-child(2) li').first().waitFor();
          return page;
        },
        scope: '#compare-results .compare-side:nth-child(2)',
        sent: [NOTES[0].text, 20, 'notes', true],
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await stack.daemon.setModel({
        namespaces: [
          { name: 'default', quality: 1, docs: [{ id: 'd1', text: 'unrelated words' }], kv: {} },
          { name: 'notes', quality: 2, docs: NOTES, kv: {} },
        ],
      });
      const page = await c.open();
      const searchesBefore = (await stack.daemon.calls('search')).length;
      await stack.daemon.override('search', { result: similarAnswer }, { times: 1 });
      await page.locator(c.scope).getByRole('button', { name: 'Find similar to n1' }).click();
      await waitForPanel(page, c.scope);

      const searches = await stack.daemon.calls('search');
      assert.equal(searches.length, searchesBefore + 1, c.name);
      assert.deepEqual(searches.at(-1).params, c.sent, c.name);
      assert.equal((await stack.daemon.calls('index.get')).length, 0, `${c.name}: the hit had its text`);
      const panel = await readPanel(page, c.scope);
      assert.deepEqual(
        panel,
        {
          panels: 1,
          heading: 'Similar to n1',
          labelledBy: 'Similar to n1',
          status: `2 document(s) similar to n1 (in ${c.sent[3] ? 'notes + rerank' : 'notes'}, top ${c.sent[1]}, n1 itself left out).`,
          ids: ['n2', 'n3'],
          texts: ['The solar system has eight planets', HOSTILE_TEXT],
          buttons: 2,
          focused: true,
          afterList: true,
        },
        c.name,
      );

      // From the similar list itself: the same panel shows the new list, in the same setup.
      await stack.daemon.override('search', { result: { hits: [{ id: 'n1', score: 0.5, text: 'x' }] } }, { times: 1 });
      await page.locator(`${c.scope} .similar-panel`).getByRole('button', { name: 'Find similar to n3' }).click();
      await page.locator(`${c.scope} .similar-panel h6`, { hasText: 'Similar to n3' }).waitFor();
      await waitForPanel(page, c.scope);
      assert.deepEqual((await stack.daemon.calls('search')).at(-1).params, [HOSTILE_TEXT, ...c.sent.slice(1)], c.name);
      const again = await readPanel(page, c.scope);
      assert.equal(again.panels, 1, c.name);
      assert.deepEqual(again.ids, ['n1'], c.name);

      // "Close" removes the panel and gives the focus back to the button that opened it.
      await page.locator(`${c.scope} .similar-panel`).getByRole('button', { name: 'Close' }).click();
      assert.equal(await page.locator(`${c.scope} .similar-panel`).count(), 0, c.name);
      assert.equal(
        await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
        'Find similar to n1',
        c.name,
      );
      await assertNotPwned(page);
      await page.context().close();
    }
  });

  it('reads the text from the index when the hit has none, and says so when there is none or it cannot be read', async () => {
    const hostileId = hostileString('[similar-id]');
    const cases = [
      {
        name: 'text from the index',
        id: 'doc-2',
        indexGet: null,
        searched: 'Semantic search finds documents by meaning',
        status: '1 document(s) similar to doc-2 (in default + rerank, top 10, doc-2 itself left out).',
        ids: ['doc-4'],
      },
      {
        // The first search gives the id as a number, the similar search as text: still the same hit.
        name: 'a numeric id, given back as text',
        id: 5,
        docs: [{ id: '5', text: 'Semantic search finds documents by their meaning' }],
        indexGet: null,
        searched: 'Semantic search finds documents by their meaning',
        status: '2 document(s) similar to 5 (in default + rerank, top 10, 5 itself left out).',
        ids: ['doc-2', 'doc-4'],
      },
      {
        name: 'the index holds no text either',
        id: 'doc-2',
        indexGet: { result: { id: 'doc-2', text: '   ', namespace: 'default' } },
        searched: null,
        status: /^doc-2 has no text to search with: neither its hit nor the index holds one\.$/,
      },
      {
        name: 'the index does not know the id',
        id: hostileId,
        indexGet: null,
        searched: null,
        status: `Could not read the text of ${hostileId}: Document not found: ${hostileId}`,
      },
    ];
    for (const c of cases) {
      await stack.daemon.reset();
      await stack.daemon.setModel({
        namespaces: [{ name: 'default', quality: 1, docs: [...SEED_DOCS, DOC_4, ...(c.docs ?? [])], kv: {} }],
      });
      await stack.daemon.override('search', { result: { hits: [{ id: c.id, score: 0.9 }] } }, { times: 1 });
      if (c.indexGet) await stack.daemon.override('index.get', c.indexGet, { times: 1 });
      const page = await openDashboard(stack, '#/search', { ready: tabShown('search') });
      await page.fill('#search-query', 'anything');
      await page.click('#search-form button[type="submit"]');
      await page.getByRole('button', { name: `Find similar to ${c.id}` }).click();
      await waitForPanel(page, '#search-results');

      assert.deepEqual(
        (await stack.daemon.calls('index.get')).map((call) => call.params),
        [[String(c.id), 'default']],
        c.name,
      );
      const searches = (await stack.daemon.calls('search')).slice(1).map((call) => call.params);
      assert.deepEqual(searches, c.searched ? [[c.searched, 10, 'default', true]] : [], c.name);
      const panel = await readPanel(page, '#search-results');
      assert.equal(panel.heading, `Similar to ${c.id}`, c.name);
      if (typeof c.status === 'string') assert.equal(panel.status, c.status, c.name);
      else assert.match(panel.status, c.status, c.name);
      assert.deepEqual(panel.ids, c.ids ?? [], c.name);
      await assertNotPwned(page);
      await page.context().close();
    }
  });
});
