#!/usr/bin/env node
// The Judgments panel of the Evaluate tab with large stores, in Chromium through the shipped nginx
// site, against the fake daemon:
//
//   1. reading many judged queries: the time from Reload until the panel says "N judged queries
//      in ...", with the number of progress lines shown meanwhile and the longest main-thread
//      task, for the layout marks are written in (a key per mark, --marks per query) with its
//      index up to date (as every read after the first finds it), the same without an index (the
//      first read, which writes it), and the earlier one-value layout (a key per query);
//   2. one judged query with many ids (--ids, in the earlier one-value layout, as a query set
//      imported by hand would be): the longest main-thread task while the panel reads it, opens
//      its row, draws one more page of grades, changes one grade (which moves the value to the
//      layout of marks) and hands the judged set to Evaluate, and the time until its first grades
//      are drawn.
//
//   node bench/judgments-panel.mjs [--queries 5000] [--marks 2] [--ids 100000] [--runs 3]
//                                  [--binary build/release/src/host/velk_embedder_ui]
//
// The stack is the browser tests' (tests/e2e/lib), but the page is opened in a context of its own
// without the tests' request interception, which would add a round trip through Node to every
// call. Long tasks come from a PerformanceObserver of type 'longtask' (tasks over 50 ms). Prints
// the median of the runs and the load average at the start and at the end: on a machine busy with
// other work every figure is longer.

import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { startStack, waitUntil } from '../tests/e2e/lib/stack.mjs';
import { loadPageScript } from '../tests/page/page-scripts.mjs';

const { values: opts } = parseArgs({
  options: {
    queries: { type: 'string', default: '5000' },
    marks: { type: 'string', default: '2' },
    ids: { type: 'string', default: '100000' },
    runs: { type: 'string', default: '3' },
    binary: { type: 'string' },
  },
});
const queries = Number(opts.queries);
const marksPerQuery = Number(opts.marks);
const ids = Number(opts.ids);
const runs = Number(opts.runs);
if (![queries, marksPerQuery, ids, runs].every((n) => Number.isInteger(n) && n >= 1)) {
  console.error('judgments-panel: --queries, --marks, --ids and --runs must be whole numbers of at least 1');
  process.exit(2);
}

const page = loadPageScript('lib/judgment-index.js');
const Judgments = page('Judgments');
const JudgmentIndex = page('JudgmentIndex');
const NAMESPACE = 'judged';
const UPDATED = '2026-12-01T10:00:00.000Z';

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The store of each case: { key: value }.
function markLayout({ withIndex }) {
  const kv = {};
  const marks = [];
  for (let q = 0; q < queries; q++) {
    const query = `judged query ${q}`;
    for (let m = 0; m < marksPerQuery; m++) {
      const id = `doc-${q}-${m}`;
      const key = Judgments.markKey(query, id, UPDATED, '0000');
      kv[key] = Judgments.markValue(query, id, (q + m) % 3, UPDATED);
      marks.push({ key, query, id, grade: (q + m) % 3, updated: UPDATED });
    }
  }
  if (withIndex) kv[Judgments.INDEX_KEY] = JudgmentIndex.build(marks);
  return kv;
}

function recordLayout() {
  const kv = {};
  for (let q = 0; q < queries; q++) {
    const query = `judged query ${q}`;
    const grades = Object.fromEntries(Array.from({ length: marksPerQuery }, (_, m) => [`doc-${q}-${m}`, (q + m) % 3]));
    kv[Judgments.keyFor(query)] = { query, grades, updated: UPDATED };
  }
  return kv;
}

const BIG_QUERY = 'one query judged by a very long list';
function bigQuery() {
  const grades = Object.fromEntries(
    Array.from({ length: ids }, (_, i) => [`doc-${String(i).padStart(6, '0')}`, i % 3]),
  );
  return { [Judgments.keyFor(BIG_QUERY)]: { query: BIG_QUERY, grades, updated: UPDATED } };
}

// Long tasks of the page since it opened, kept in window.__longTasks as { start, duration }.
const LONG_TASKS = `
  window.__longTasks = [];
  new PerformanceObserver((list) =>
    window.__longTasks.push(...list.getEntries().map((e) => ({ start: e.startTime, duration: e.duration }))),
  )
    .observe({ type: 'longtask', buffered: true });
`;

// A page on the Evaluate tab, once its panel has read the store (unless `read` is false: then
// the page is opened on another tab, and Evaluate not yet shown).
async function openEvaluate(stack, { read = true } = {}) {
  const context = await stack.browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript({
    content: `localStorage.setItem('velkembedder_namespace', '${NAMESPACE}');${LONG_TASKS}`,
  });
  const page = await context.newPage();
  if (!read) {
    await page.goto(`${stack.url}#/search`);
    await page.waitForFunction(() => document.readyState === 'complete');
    return { page, context };
  }
  await page.goto(`${stack.url}#/evaluate`);
  await page
    .locator('#evaluate-judgments-status')
    .filter({ hasText: /judged queries in|not read/ })
    .waitFor({ timeout: 600_000 });
  return { page, context };
}

// Shows the Evaluate tab and clicks Reload (a page just opened reads on showing the tab, and the
// click then starts the same read again at once), and waits for the count: { ms, progressLines,
// longestTask, status }.
function reloadInPage(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const status = document.getElementById('evaluate-judgments-status');
        const lines = new Set();
        window.__longTasks.length = 0;
        const start = performance.now();
        const observer = new MutationObserver(() => {
          lines.add(status.textContent);
          if (!/judged queries in/.test(status.textContent)) return;
          observer.disconnect();
          resolve({
            ms: performance.now() - start,
            progressLines: [...lines].filter((line) => /^Reading judgments: /.test(line)).length,
            longestTask: Math.max(0, ...window.__longTasks.map((task) => task.duration)),
            status: status.textContent,
          });
        });
        observer.observe(status, { childList: true, characterData: true, subtree: true });
        document.getElementById('tab-btn-evaluate').click();
        document.getElementById('evaluate-judgments-reload').click();
      }),
  );
}

// Times `runs` reads of the store `kv`: Reloads of one page, or, with `fresh`, each the first
// read of a page opened on the store as planted (the page may write the index as it reads).
async function readingCase(stack, name, kv, { fresh = false } = {}) {
  const model = () => stack.daemon.setModel({ namespaces: [{ name: NAMESPACE, quality: 1, docs: [], kv }] });
  await model();
  let opened = await openEvaluate(stack);
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      if (fresh) {
        await opened.context.close();
        await model();
        opened = await openEvaluate(stack, { read: false });
      }
      results.push(await reloadInPage(opened.page));
    }
  } finally {
    await opened.context.close();
  }
  console.log(
    `${name.padEnd(58)} ${median(results.map((r) => r.ms))
      .toFixed(0)
      .padStart(8)} ms` +
      `  ${String(median(results.map((r) => r.progressLines))).padStart(6)} progress lines` +
      `  longest task ${median(results.map((r) => r.longestTask))
        .toFixed(0)
        .padStart(4)} ms  (${results[0].status})`,
  );
}

// The steps with the big query, each timed and given the longest task that began during it. The
// page is opened on the Search tab and left to settle first, so that its start-up is not counted.
const BIG_QUERY_STEPS = [
  [
    'read',
    async (page) => {
      await page.click('#tab-btn-evaluate');
      await page
        .locator('#evaluate-judgments-status')
        .filter({ hasText: 'judged queries in' })
        .waitFor({ timeout: 600_000 });
    },
  ],
  [
    'open its row',
    async (page) => {
      await page.click('.judgment-row summary');
      await page.locator('.judgment-grades tbody tr').first().waitFor({ state: 'attached' });
    },
  ],
  [
    'show more',
    async (page) => {
      await page.locator('.judgment-more').click();
      await page.locator('.judgment-grades tbody tr').nth(199).waitFor({ state: 'attached' });
    },
  ],
  [
    'change a grade',
    async (page, stack) => {
      const changed = Judgments.markPrefix(BIG_QUERY, 'doc-000001');
      await page.getByRole('combobox', { name: 'Grade of doc-000001' }).selectOption({ label: 'Highly relevant' });
      await waitUntil(
        async () => Object.keys((await stack.daemon.model()).namespaces[0].kv).some((key) => key.startsWith(changed)),
        { timeoutMs: 600_000, stepMs: 20, what: 'the grade changed' },
      );
    },
  ],
  [
    'use as query set',
    async (page) => {
      await page.getByRole('button', { name: 'Use as query set' }).click();
      await page.waitForFunction(() => document.getElementById('evaluate-query-set').value.length > 0);
    },
  ],
];

async function bigQueryCase(stack) {
  const results = BIG_QUERY_STEPS.map(() => []);
  for (let run = 0; run < runs; run++) {
    await stack.daemon.setModel({ namespaces: [{ name: NAMESPACE, quality: 1, docs: [], kv: bigQuery() }] });
    const { page, context } = await openEvaluate(stack, { read: false });
    try {
      await page.waitForTimeout(1000);
      const spans = [];
      for (const [, step] of BIG_QUERY_STEPS) {
        const start = await page.evaluate(() => performance.now());
        await step(page, stack);
        spans.push([start, await page.evaluate(() => performance.now())]);
      }
      // Long tasks are reported a moment after they end.
      await page.waitForTimeout(500);
      const tasks = await page.evaluate(() => window.__longTasks);
      spans.forEach(([start, end], i) => {
        const during = tasks.filter((task) => task.start >= start && task.start < end).map((task) => task.duration);
        results[i].push({ ms: end - start, longest: Math.max(0, ...during) });
      });
    } finally {
      await context.close();
    }
  }
  console.log(`one query of ${ids} ids (earlier layout):  step  ms  longest task ms (median of ${runs}; each run)`);
  BIG_QUERY_STEPS.forEach(([name], i) => {
    const rs = results[i];
    console.log(
      `  ${name.padEnd(18)} ${median(rs.map((r) => r.ms))
        .toFixed(0)
        .padStart(7)}  ${median(rs.map((r) => r.longest))
        .toFixed(0)
        .padStart(5)}` + `  (${rs.map((r) => r.longest.toFixed(0)).join(', ')})`,
    );
  });
}

const stack = await startStack({ prefix: '/embedder', binary: opts.binary });
try {
  console.log(`Judgments panel, ${runs} runs per case (median); load average at the start: ${loadAverage()}`);
  await readingCase(
    stack,
    `${queries} queries, ${marksPerQuery} marks each, with their index`,
    markLayout({ withIndex: true }),
  );
  await readingCase(
    stack,
    `${queries} queries, ${marksPerQuery} marks each, first read (no index)`,
    markLayout({ withIndex: false }),
    { fresh: true },
  );
  await readingCase(stack, `${queries} queries, one key each (earlier layout)`, recordLayout());
  await bigQueryCase(stack);
  console.log(`load average at the end: ${loadAverage()}`);
} finally {
  await stack.stop();
}
