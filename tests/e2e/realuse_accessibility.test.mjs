// Accessibility of the page as far as a machine can check it: axe-core run in the browser over
// every tab and the dialogs, toasts and panel states a user meets, in both themes, with no
// violation of impact "serious" or "critical" allowed; the names the browser gives icon-only
// controls; and the keyboard path through the navigation bar with a visible focus.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { corpusDocs, waitForText } from './sidebar_page.mjs';
import { withStack, openDashboard, sendFromApiConsole } from './lib/stack.mjs';
import { pageTabs } from '../../tools/page-manifest.mjs';
import { loadPageScript } from '../page/page-scripts.mjs';

/* global axe -- injected into the page from AXE_SOURCE */
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
// One page serves the rows of the seven tabs in turn, so pages are closed by the tests themselves.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

const LOGS = ['completed', 'failed', 'in_progress', 'started'].map((status, i) => ({
  id: i + 1,
  timestamp: '2026-03-04T05:06:07Z',
  status,
  operation: 'search',
  namespace: 'default',
  message: `a ${status} run`,
  duration_ms: 12,
}));

const Judgments = loadPageScript('lib/judgments.js')('Judgments');

// Judged queries in the one-value layout: a few, and one of many ids, the latest.
function judgedStore() {
  const record = (query, ids, updated) => [
    Judgments.keyFor(query),
    { query, grades: Object.fromEntries(ids.map((id) => [id, 1])), updated },
  ];
  const many = Array.from({ length: 150 }, (_, i) => `doc-${i}`);
  return Object.fromEntries([
    ...Array.from({ length: 8 }, (_, i) => record(`query ${i}`, ['doc-1'], '2026-03-01T00:00:00.000Z')),
    record('a query of many judged ids', many, '2026-03-02T00:00:00.000Z'),
  ]);
}

async function submitAndWait(page, formId, resultsId) {
  await page.click(`#${formId} button[type="submit"]`);
  await page.waitForFunction((id) => document.querySelector(`#${id} .alert`) !== null, resultsId);
}

// What is on screen for each row: a tab of the shared page, or a page of its own opened on a
// route with a daemon model or override; then what the user does there.
const VIEWS = [
  {
    name: 'search results',
    tab: 'search',
    prepare: async (page) => {
      await page.fill('#search-query', 'fox');
      await submitAndWait(page, 'search-form', 'search-results');
    },
  },
  {
    name: 'search results on their map, a point under the keyboard',
    tab: 'search',
    prepare: async (page) => {
      await page.fill('#search-query', 'quick brown fox');
      await submitAndWait(page, 'search-form', 'search-results');
      await page.getByRole('button', { name: 'Show on map' }).click();
      await page.focus('#search-results .result-map-frame');
      await page.locator('#search-results .result-map-tip:not([hidden])').waitFor();
    },
  },
  {
    name: 'search results with their ranks and scores before reranking',
    tab: 'search',
    prepare: async (page) => {
      await page.getByLabel('Show scores before reranking').check();
      await page.check('#search-rerank');
      await page.fill('#search-query', 'semantic search documents');
      await submitAndWait(page, 'search-form', 'search-results');
      await page.locator('#search-results .rerank-before').first().waitFor();
    },
  },
  {
    name: 'a list of hits similar to a search result',
    tab: 'search',
    model: {
      namespaces: [
        {
          name: 'default',
          quality: 1,
          docs: [
            { id: 'doc-2', text: 'Semantic search finds documents by meaning' },
            { id: 'doc-4', text: 'Semantic search ranks documents by their meaning' },
          ],
          kv: {},
        },
      ],
    },
    prepare: async (page) => {
      await page.fill('#search-query', 'semantic search documents');
      await submitAndWait(page, 'search-form', 'search-results');
      await page.locator('#search-results button.find-similar').first().click();
      await page.locator('#search-results .similar-panel .similar-hits li').first().waitFor();
    },
  },
  {
    name: 'embed results with their similarity view',
    tab: 'embed',
    prepare: async (page) => {
      await page.fill('#embed-texts', 'a quick brown fox\na quick red fox\nsearch engines rank documents');
      await submitAndWait(page, 'embed-form', 'embed-results');
      await page.locator('#embed-results .similarity svg').waitFor();
    },
  },
  { name: 'rerank results', tab: 'rerank', prepare: (page) => submitAndWait(page, 'rerank-form', 'rerank-results') },
  {
    name: 'added documents',
    tab: 'add-docs',
    prepare: (page) => submitAndWait(page, 'add-docs-form', 'add-docs-results'),
  },
  {
    name: 'an import running, then its outcome with skipped lines',
    tab: 'add-docs',
    prepare: async (page) => {
      await stack.daemon.override('index.add', { delayMs: 1500 }, { times: 1 });
      const lines = ['not json', ...Array.from({ length: 300 }, (_, i) => `{"id":"i${i}","text":"t${i}"}`)];
      await page.setInputFiles('#import-file', {
        name: 'a.jsonl',
        mimeType: 'text/plain',
        buffer: Buffer.from(lines.join('\n')),
      });
      await page.click('#import-form button[type="submit"]');
      await page.getByRole('progressbar', { name: 'Import progress' }).waitFor();
      for (const theme of ['light', 'dark']) assert.deepEqual(await seriousViolations(page, theme), [], theme);
      await page.locator('#import-results .alert').waitFor();
    },
  },
  {
    name: 'a comparison with one side failing',
    route: 'compare?q=semantic+search&a=default&ra=0&b=missing&rb=1',
    prepare: (page) => page.locator('#compare-results .compare-summary').waitFor(),
  },
  {
    name: 'a comparison of two setups',
    route: 'compare?q=semantic+search+documents&a=default&ra=0&b=default&rb=1',
    prepare: (page) => page.locator('#compare-results .compare-relation').first().waitFor(),
  },
  {
    name: 'evaluation results with bad lines, a query opened and the download menu',
    route: 'evaluate',
    prepare: async (page) => {
      await page.locator('#evaluate-namespace-list input').first().waitFor();
      await page.fill(
        '#evaluate-query-set',
        '{"query": "semantic search", "relevant": ["doc-2"]}\nnot json\n{"query": "fox", "relevant": {"doc-1": 2}}',
      );
      await page.click('#evaluate-form button[type="submit"]');
      await page.locator('#evaluate-results table').waitFor();
      await page.locator('#evaluate-results summary').first().click();
      await page.locator('#evaluate-results details[open] > div').waitFor();
      await page.click('#evaluate-download');
      await page.locator('#evaluate-results .dropdown-menu.show').waitFor();
    },
  },
  {
    name: 'relevance marks on search results, one pressed, then a write refused',
    route: 'search',
    prepare: async (page) => {
      await page.fill('#search-query', 'quick brown fox');
      await submitAndWait(page, 'search-form', 'search-results');
      const groups = page.locator('#search-results .relevance-marks');
      await groups.first().getByRole('button', { name: 'Highly relevant' }).click();
      await groups.first().locator('[aria-pressed="true"]').waitFor();
      await stack.daemon.override('kvs.set', { error: { code: -32000, message: 'read-only' } });
      await groups.first().getByRole('button', { name: 'Not relevant' }).click();
      await groups.first().getByRole('alert').waitFor();
    },
  },
  {
    name: 'judgments panel with a query opened and a skipped value',
    route: 'evaluate',
    prepare: async (page) => {
      await page.evaluate(async () => {
        const judgment = Judgments.withGrade(null, 'semantic search', 'doc-2', 2);
        await rpcCall('kvs.set', { namespace: 'default', key: judgment.key, value: Judgments.toStored(judgment) });
        await rpcCall('kvs.set', { namespace: 'default', key: '_judgments.by-hand', value: 'not json' });
      });
      await page.click('#evaluate-judgments-reload');
      await page.locator('#evaluate-judgments-notes li').waitFor();
      await page.locator('.judgment-row summary').click();
      await page.locator('.judgment-grades select').waitFor();
    },
  },
  {
    name: 'judgments panel while it reads, then a query of many grades opened',
    route: 'evaluate',
    model: { namespaces: [{ name: 'default', quality: 1, docs: [], kv: judgedStore() }] },
    // Two values never come: the read stays under way until it is cancelled.
    override: ['kvs.get', { hang: true }, { times: 2 }],
    prepare: async (page) => {
      const cancel = page.getByRole('button', { name: 'Cancel reading' });
      await cancel.waitFor();
      for (const theme of ['light', 'dark']) assert.deepEqual(await seriousViolations(page, theme), [], theme);
      await cancel.click();
      await page.getByRole('button', { name: 'Reload' }).click();
      await page.locator('#evaluate-judgments-status').filter({ hasText: 'judged queries in default' }).waitFor();
      await page.locator('.judgment-row summary').first().click();
      await page.locator('.judgment-more').waitFor();
    },
  },
  {
    name: 'evaluation runs over time: a regression, the chart, two runs compared and a value skipped',
    route: 'evaluate',
    prepare: async (page) => {
      await page.locator('#evaluate-namespace-list input').first().waitFor();
      await page.fill('#evaluate-query-set', '{"query": "fox", "relevant": ["not-a-doc"]}');
      await page.uncheck('#evaluate-with-rerank');
      const evaluate = async () => {
        await page.evaluate(() => document.getElementById('evaluate-runs-chart').replaceChildren());
        await page.click('#evaluate-form button[type="submit"]');
        await page.locator('#evaluate-runs-chart > *').first().waitFor();
      };
      await evaluate();
      // The kept run made into an earlier, better one, and a value that is not a run beside it.
      const model = await stack.daemon.model();
      const kv = model.namespaces.find((ns) => ns.name === 'default').kv;
      const key = Object.keys(kv).find((k) => k.startsWith('_evaluations.'));
      const earlier = { ...kv[key], at: '2020-01-01T00:00:00.000Z' };
      earlier.summary = { ...earlier.summary, recall: 1, mrr: 1, ndcg: 1 };
      earlier.per_query = earlier.per_query.map((q) => ({ query: q.query, recall: 1, reciprocal_rank: 1, ndcg: 1 }));
      delete kv[key];
      kv[key.replace(/\d{8}T\d{9}Z$/, '20200101T000000000Z')] = earlier;
      kv[key.replace(/\d{8}T\d{9}Z$/, '20200101T000000001Z')] = 'not a run';
      await stack.daemon.setModel({ namespaces: model.namespaces });
      await evaluate();
      await page.locator('#evaluate-regressions .alert').waitFor();
      await page.getByRole('button', { name: 'Compare runs' }).click();
      await page.locator('.run-comparison-list').waitFor();
    },
  },
  {
    name: 'a query set compared, one of its queries opened',
    route: 'compare',
    prepare: async (page) => {
      await page.fill('#compare-set-queries', '{"query": "semantic search"}\nnot json\n{"query": "fox"}');
      await page.click('#compare-set-form button[type="submit"]');
      await page.locator('.compare-set-list').waitFor();
      await page.locator('.compare-set-list').getByRole('button', { name: 'Open' }).first().click();
      await page.locator('#compare-results .compare-summary').waitFor();
    },
  },
  { name: 'key-value tree', tab: 'kvs', prepare: (page) => waitForText(page, '#kvs-content', /config/) },
  {
    name: 'API reference with a section and a console open',
    tab: 'docs',
    // The "Try it" console of one card, with an answer shown.
    prepare: (page) => sendFromApiConsole(page),
  },
  {
    name: 'API console with its checks, the curl text box and the history open',
    tab: 'docs',
    prepare: async (page) => {
      // The row above may have left the section open on the shared page.
      if ((await page.locator('#collapse-namespace.show').count()) === 0) {
        await page.click('[data-bs-target="#collapse-namespace"]');
        await page.locator('#collapse-namespace.show').waitFor();
      }
      const card = page
        .locator('#api-accordion .card')
        .filter({ has: page.locator('.card-header > code:text-is("namespace.create")') });
      await card.getByRole('button', { name: 'Try it' }).click();
      // Params that do not fit: the faults under the editor and "Send as typed".
      await card.getByLabel('Params').fill('["ns", "3", 4]');
      await card.getByRole('button', { name: 'Send', exact: true }).click();
      await card.getByRole('button', { name: 'Send as typed' }).waitFor();
      // The text box of a command the clipboard refused.
      await page.evaluate(() => {
        navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      });
      await card.getByRole('button', { name: 'Copy as curl' }).click();
      await card.locator('textarea[readonly]').waitFor();
      // The history of both outcomes.
      await page.evaluate(() => {
        ApiHistory.record({ method: 'namespace.list', params: '[]', at: Date.now(), ms: 12, ok: true });
        ApiHistory.record({ method: 'index.get', params: '["doc-id"]', at: Date.now(), ms: 3, ok: false });
      });
      await page.getByRole('button', { name: 'History', exact: true }).click();
      await page.locator('#api-history-list > li').nth(1).waitFor();
    },
  },
  {
    name: 'operation log with every status',
    tab: 'logs',
    model: { logs: LOGS },
    prepare: (page) =>
      page.waitForFunction(() => document.querySelectorAll('#logs-content > .border-bottom').length === 4),
  },
  {
    name: 'create dialog, a toast of each type and the connection popover',
    route: 'search',
    prepare: async (page) => {
      await page.waitForFunction(() => window._connectionStatusState === 'connected');
      await page.click('#status-dot');
      await page.locator('.popover').waitFor();
      await page.evaluate(() =>
        ['success', 'error', 'warning', 'info'].forEach((type) => showToast(`A ${type} toast`, type, 60000)),
      );
      await page.click('#namespace-add-btn');
      await page.locator('#createNamespaceModal.show').waitFor();
      await page.click('#ns-create-btn');
      await page.locator('#ns-create-error:not(.d-none)').waitFor();
    },
  },
  {
    name: 'delete dialog',
    route: 'search',
    prepare: async (page) => {
      await page.locator('#namespace-select option[value="notes"]').waitFor({ state: 'attached' });
      await page.selectOption('#namespace-select', 'notes');
      await page.click('#namespace-delete-btn');
      await page.locator('#deleteNamespaceModal.show').waitFor();
    },
  },
  {
    name: 'corpus downloaded and fully loaded',
    route: 'search',
    model: {
      corpus: { downloaded: true, size: 3 },
      namespaces: [{ name: 'default', quality: 1, docs: corpusDocs(3), kv: {} }],
    },
    prepare: (page) => page.locator('#loader-complete').waitFor(),
  },
  {
    name: 'every panel reporting a failure',
    route: 'logs',
    override: ['*', { error: { code: -32000, message: 'Daemon restarting' } }],
    prepare: async (page) => {
      await page.waitForFunction(() =>
        ['server-stats-content', 'namespace-stats-area', 'loader-error', 'logs-content'].every(
          (id) => document.querySelector(`#${id} .alert-warning`) !== null,
        ),
      );
      await page.waitForFunction(() => document.getElementById('namespace-select').disabled);
    },
  },
  // Every tab of the tab bar, so that a tab added later is checked with no row written for it.
  ...pageTabs.map((tab) => ({ name: `${tab.label} tab`, tab: tab.route, prepare: async () => {} })),
];

// The page on `route` once both statistics cards have answered, with axe-core loaded into it.
async function openForAxe(route) {
  const page = await openDashboard(stack, `#/${route}`, {
    ready: (p) =>
      p.waitForFunction(() =>
        ['server-stats-content', 'namespace-stats-area'].every(
          (id) => document.querySelector(`#${id} table, #${id} .alert`) !== null,
        ),
      ),
  });
  // Evaluated rather than added as a script element, which the page's content-security policy
  // would refuse to run.
  await page.evaluate(AXE_SOURCE);
  return page;
}

let tabsPage = null;

// Shows the row's view: its tab on the shared page, or a fresh page on its route.
async function showView(view) {
  if (view.model) await stack.daemon.setModel(view.model);
  if (view.override) await stack.daemon.override(...view.override);
  let page;
  if (view.tab) {
    tabsPage ??= await openForAxe('search');
    page = tabsPage;
    await page.click(`#tab-btn-${view.tab}`);
  } else {
    page = await openForAxe(view.route);
  }
  await view.prepare(page);
  return page;
}

// The serious and critical violations axe finds in the theme, one line per element.
async function seriousViolations(page, theme) {
  await page.evaluate((mode) => document.documentElement.setAttribute('data-bs-theme', mode), theme);
  // Bootstrap's fades must have ended, or axe would measure half-transparent colours.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'),
  );
  const wcag21aa = { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] };
  return page.evaluate(
    async (runOnly) =>
      (await axe.run(document, { runOnly, resultTypes: ['violations'] })).violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .flatMap((v) =>
          v.nodes.map(
            (n) =>
              `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`,
          ),
        ),
    wcag21aa,
  );
}

describe('axe-core finds no serious or critical violation, in the light and the dark theme', () => {
  for (const view of VIEWS) {
    it(view.name, async () => {
      const page = await showView(view);
      const found = {};
      for (const theme of ['light', 'dark']) found[theme] = await seriousViolations(page, theme);
      if (page !== tabsPage) await page.context().close();
      assert.deepEqual(found, { light: [], dark: [] });
    });
  }
});

// The accessible name Chromium itself computes for an element, as a screen reader gets it.
async function accessibleName(page, cdp, selector) {
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  assert.ok(nodeId, `${selector} exists`);
  const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
  return nodes[0]?.name?.value ?? '';
}

describe('controls are named by their words, not by their icon glyphs', () => {
  it('gives icon-only and icon-and-text controls the names a screen reader should announce', async () => {
    const page = await openDashboard(stack, '#/search');
    // Drawn by scripts after load: the icons inserted with them must be hidden too.
    await page.locator('#corpus-download-btn').waitFor();
    await page.locator('#clear-namespace-btn').waitFor();
    const cdp = await page.context().newCDPSession(page);
    const cases = [
      ['#namespace-select', 'Namespace'],
      ['#namespace-add-btn', 'Create namespace'],
      ['#namespace-delete-btn', 'Delete namespace'],
      ['#theme-toggle-btn', 'Toggle dark/light theme'],
      ['#status-dot', 'Connection status'],
      ['#refresh-server-stats', 'Refresh'],
      ['#logs-clear-btn', 'Clear logs'],
      ['#kvs-refresh-btn', 'Refresh'],
      ...pageTabs.map((tab) => [`#tab-btn-${tab.route}`, tab.label]),
      ['#corpus-download-btn', 'Download TriviaQA'],
      ['#clear-namespace-btn', 'Clear Namespace'],
      ['#loader-progress-bar', 'Share of the corpus in this namespace'],
      ['#compare-query', 'Query'],
      ['#compare-top-k', 'Top K'],
      ['#compare-namespace-a', 'Namespace A'],
      ['#compare-rerank-a', 'Rerank A'],
      ['#compare-namespace-b', 'Namespace B'],
      ['#compare-rerank-b', 'Rerank B'],
      ['#compare-form button[type="submit"]', 'Compare'],
      ['#evaluate-query-set', 'Query set'],
      ['#evaluate-file', 'Load query set'],
      ['#evaluate-namespaces', 'Namespaces'],
      ['#evaluate-without-rerank', 'Without rerank'],
      ['#evaluate-with-rerank', 'With rerank'],
      ['#evaluate-top-k', 'Top K'],
      ['#evaluate-form button[type="submit"]', 'Run evaluation'],
      ['#evaluate-cancel', 'Cancel'],
    ];
    // Controls of hidden tab panes have no accessible node: their tab is shown first.
    const paneTab = {
      '#logs-clear-btn': '#tab-btn-logs',
      '#kvs-refresh-btn': '#tab-btn-kvs',
      '#compare-query': '#tab-btn-compare',
      '#evaluate-query-set': '#tab-btn-evaluate',
    };
    const names = [];
    for (const [selector] of cases) {
      if (paneTab[selector]) await page.click(paneTab[selector]);
      names.push([selector, await accessibleName(page, cdp, selector)]);
    }
    await page.context().close();
    assert.deepEqual(names, cases);
  });
});

describe('keyboard', () => {
  it("reaches the navigation bar's controls in order with a visible focus, and opens the status popover", async () => {
    const page = await openDashboard(stack, '#/search');
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    const reached = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      reached.push(
        await page.evaluate(() => {
          const el = document.activeElement;
          const style = getComputedStyle(el);
          const visible = style.outlineStyle !== 'none' || style.boxShadow !== 'none';
          return `${el.id || el.textContent.trim()}${visible ? '' : ' (focus not visible)'}`;
        }),
      );
    }
    assert.deepEqual(reached, [
      'VelkEmbedder',
      'namespace-select',
      'namespace-add-btn',
      'namespace-delete-btn',
      'status-dot',
      'OpenRPC',
      'theme-toggle-btn',
      'refresh-server-stats',
    ]);

    await page.focus('#status-dot');
    await page.keyboard.press('Enter');
    await page.locator('.popover').waitFor();
    await page.keyboard.press(' ');
    await page.locator('.popover').waitFor({ state: 'detached' });
    await page.context().close();
  });
});
