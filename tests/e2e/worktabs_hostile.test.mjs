// A hostile daemon and hostile form input on the Search, Embed, Rerank and Add Docs tabs: every
// string the daemon returns (and every error message) is markup, and it must show up as plain
// text without creating elements or running code.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const h = (label, variant) => hostileString(`[${label}]`, variant);

// Per tab: how to fill the form, the hostile answer, and the strings that must appear as text.
const TABS = [
  {
    route: 'search',
    formId: 'search-form',
    areaId: 'search-results',
    method: 'search',
    fill: (page) => page.fill('#search-query', h('query', 0)),
    result: { namespace: h('ns', 1), hits: [{ id: h('id', 2), score: h('score', 3), text: h('text', 4) }] },
    shown: [h('query', 0), h('ns', 1), h('id', 2), h('score', 3), h('text', 4)],
  },
  {
    route: 'embed',
    formId: 'embed-form',
    areaId: 'embed-results',
    method: 'embed',
    fill: (page) => page.fill('#embed-form textarea[name="texts"]', h('input', 0)),
    result: { embeddings: [{ values: [h('value', 1), 0.5] }], dimensions: h('dims', 2), precision: h('precision', 3) },
    shown: [h('input', 0), h('value', 1), h('dims', 2), h('precision', 3)],
  },
  {
    route: 'rerank',
    formId: 'rerank-form',
    areaId: 'rerank-results',
    method: 'rerank',
    fill: async (page) => {
      await page.fill('#rerank-form input[name="query"]', h('query', 4));
      await page.fill(
        '#rerank-form textarea[name="docs"]',
        JSON.stringify([{ id: h('doc', 0), text: h('doctext', 1) }]),
      );
    },
    result: { results: [{ id: h('doc', 0), score: h('score', 2) }] },
    shown: [h('query', 4), h('doc', 0), h('doctext', 1), h('score', 2)],
  },
  {
    route: 'add-docs',
    formId: 'add-docs-form',
    areaId: 'add-docs-results',
    method: 'index.add',
    fill: () => {},
    result: { added: h('added', 3), total: h('total', 4), namespace: h('ns', 0) },
    shown: [h('added', 3), h('total', 4), h('ns', 0)],
  },
];

describe('hostile daemon on the work tabs', () => {
  for (const tab of TABS) {
    it(`${tab.route}: answers and error messages are shown as text`, async () => {
      const page = await openDashboard(stack, `#/${tab.route}`);
      const area = page.locator(`#${tab.areaId}`);
      const submit = () => page.click(`#${tab.formId} button[type="submit"]`);
      await tab.fill(page);

      await stack.daemon.override(tab.method, { result: tab.result }, { times: 1 });
      await submit();
      await area.locator('.alert-success').waitFor();
      const text = await area.innerText();
      for (const s of tab.shown) assert.ok(text.includes(s), `${tab.route}: ${s} not shown as text`);

      await stack.daemon.override(tab.method, { error: { code: -32000, message: h('error', 1) } }, { times: 1 });
      await submit();
      await area.locator('.alert-danger').waitFor();
      assert.equal((await area.innerText()).trim(), h('error', 1));

      assert.equal((await stack.daemon.calls(tab.method)).length, 2);
      await assertNotPwned(page);
    });
  }

  it('parser messages that quote hostile documents are shown as text', async () => {
    const page = await openDashboard(stack, '#/add-docs');
    await page.fill('#add-docs-form textarea[name="docs"]', h('not json', 0));
    await page.click('#add-docs-form button[type="submit"]');
    const warning = page.locator('#add-docs-results .alert-warning');
    await warning.waitFor();
    assert.match(await warning.innerText(), /^Invalid JSON: .*<img src=x/);
    assert.equal((await stack.daemon.calls('index.add')).length, 0);
    await assertNotPwned(page);
  });
});
