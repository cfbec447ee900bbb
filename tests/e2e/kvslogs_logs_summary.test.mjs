// Browser tests of the summary above the Logs tab's list: the figures per operation (nearest-rank
// percentiles, failure shares, entries without a duration), the sparkline, the filters, hostile
// operation names, updates by polling, and contrast in both themes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, hostileStrings, assertNotPwned, openDashboard } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

let nextId = 1;
function logEntry(operation, durationMs, { status = 'completed', minute = 0 } = {}) {
  const entry = {
    id: nextId++,
    timestamp: `2026-03-04T05:${String(minute).padStart(2, '0')}:00Z`,
    status,
    operation,
    namespace: 'default',
    message: `${operation} ${status}`,
  };
  if (durationMs !== undefined) entry.duration_ms = durationMs;
  return entry;
}

// Received as stored, by id, but with times (embed's) and ids (delete_docs') out of that order, so a
// sparkline drawn in the order received would not be in time order.
const SEARCH_DURATIONS = [7, 3, 11, 1, 12, 9, 5, 2, 10, 6, 4, 8];
const SEARCH_FAILED_MS = 8;
const SUMMARY_LOGS = [
  ...SEARCH_DURATIONS.map((ms, i) =>
    logEntry('search', ms, { status: ms === SEARCH_FAILED_MS ? 'failed' : 'completed', minute: 10 + i }),
  ),
  logEntry('embed', 40, { status: 'failed', minute: 3 }),
  logEntry('embed', 10, { minute: 1 }),
  logEntry('embed', 30, { minute: 4 }),
  logEntry('embed', 20, { status: 'failed', minute: 2 }),
  logEntry('embed', undefined, { status: 'failed', minute: 5 }),
  logEntry('rerank', 12.5, { minute: 6 }),
  logEntry('load_corpus', undefined, { status: 'started', minute: 7 }),
  logEntry('load_corpus', '12', { status: 'failed', minute: 8 }),
  logEntry('load_corpus', null, { status: 'failed', minute: 9 }),
  // Three at the same time, the first made stored last: their ids give the order.
  ...(([first, ...rest]) => [...rest, first])([5, 50, 20].map((ms) => logEntry('delete_docs', ms, { minute: 30 }))),
  logEntry('add_docs', 250.4, { minute: 40 }),
  logEntry('add_docs', 1000, { minute: 41 }),
  logEntry('add_docs', 7, { status: 'failed', minute: 42 }),
];

const DASH = '\u2014';

// The Logs tab with the fake clock standing still, so that polls only run through runFor.
function openPaused() {
  return openDashboard(stack, '#/logs', { clock: 'still' });
}

// The summary as text: caption, column headers with their scope, and one array of cell texts per
// row (the row header first); null while it is hidden.
function summary(page) {
  return page.$eval('#logs-summary', (area) => {
    if (area.hidden) return null;
    return {
      caption: area.querySelector('caption').textContent,
      head: [...area.querySelectorAll('thead th')].map((th) => `${th.scope}:${th.textContent}`),
      rowScopes: [...area.querySelectorAll('tbody th')].map((th) => th.scope),
      rows: [...area.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((cell) => cell.textContent)),
    };
  });
}

async function waitForSummaryRows(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#logs-summary tbody tr').length === n, count);
  return summary(page);
}

// One row's sparkline: whether it is hidden from screen readers, the y of each point of the line
// (smaller is higher, i.e. longer) and the indices of the points marked as failed.
function sparkline(page, operation) {
  return page.$$eval(
    '#logs-summary tbody tr',
    (rows, name) => {
      const row = rows.find((tr) => tr.querySelector('th').textContent === name);
      const svg = row.querySelector('svg');
      if (!svg) return null;
      const points = svg
        .querySelector('polyline')
        .getAttribute('points')
        .trim()
        .split(/\s+/)
        .map((p) => p.split(',').map(Number));
      const dots = [...svg.querySelectorAll('circle')].map((c) => ({
        at: points.findIndex(([x, y]) => x === Number(c.getAttribute('cx')) && y === Number(c.getAttribute('cy'))),
        failed: c.classList.contains('failed'),
      }));
      return { ariaHidden: svg.getAttribute('aria-hidden'), ys: points.map(([, y]) => y), dots };
    },
    operation,
  );
}

// Point indices from the highest point (longest duration) down.
const byHeight = (ys) =>
  ys
    .map((y, i) => [y, i])
    .sort((a, b) => a[0] - b[0])
    .map(([, i]) => i);

describe('Logs summary figures', () => {
  it('gives each operation its count, failed share, nearest-rank p50 and p95, and maximum', async () => {
    await stack.daemon.setModel({ logs: SUMMARY_LOGS });
    const page = await openPaused();
    const shown = await waitForSummaryRows(page, 6);

    assert.deepEqual(shown.head, [
      'col:Operation',
      'col:Count',
      'col:Failed',
      'col:p50',
      'col:p95',
      'col:Max',
      'col:Trend',
    ]);
    assert.deepEqual(shown.rowScopes, Array(6).fill('row'));
    assert.equal(shown.caption, `Latency and failures of the ${SUMMARY_LOGS.length} entries shown`);
    assert.deepEqual(shown.rows, [
      // [7, 250.4, 1000]: ranks 2 and 3.
      ['add_docs', '3', '33%', '250 ms', '1000 ms', '1000 ms', ''],
      // The entry without a duration counts as an entry and as a failure only.
      ['delete_docs', '3', '0%', '20 ms', '50 ms', '50 ms', ''],
      ['embed', '5', '60%', '20 ms', '40 ms', '40 ms', ''],
      // A missing, a string and a null duration: no durations at all.
      ['load_corpus', '3', '67%', DASH, DASH, DASH, DASH],
      ['rerank', '1', '0%', '12.5 ms', '12.5 ms', '12.5 ms', ''],
      // 1..12 ms: ranks 6 and 12 (11.4 rounded up), where interpolation would give 6.5 and 11.45.
      ['search', '12', '8%', '6 ms', '12 ms', '12 ms', ''],
    ]);
  });

  it('draws the durations in time order with the failed ones marked, hidden from screen readers', async () => {
    await stack.daemon.setModel({ logs: SUMMARY_LOGS });
    const page = await openPaused();
    await waitForSummaryRows(page, 6);

    // By time: 10 ms, 20 ms (failed), 40 ms (failed), 30 ms; the one without a duration is not drawn.
    const embed = await sparkline(page, 'embed');
    assert.equal(embed.ariaHidden, 'true');
    assert.equal(embed.ys.length, 4);
    assert.deepEqual(byHeight(embed.ys), [2, 3, 1, 0]);
    assert.deepEqual(embed.dots, [
      { at: 1, failed: true },
      { at: 2, failed: true },
    ]);

    const search = await sparkline(page, 'search');
    assert.deepEqual(
      byHeight(search.ys),
      SEARCH_DURATIONS.map((ms, i) => [ms, i])
        .sort((a, b) => b[0] - a[0])
        .map(([, i]) => i),
    );
    assert.deepEqual(search.dots, [{ at: SEARCH_DURATIONS.indexOf(SEARCH_FAILED_MS), failed: true }]);

    // A lone point still shows, as a dot.
    assert.deepEqual(byHeight((await sparkline(page, 'delete_docs')).ys), [1, 2, 0]);

    const rerank = await sparkline(page, 'rerank');
    assert.deepEqual(rerank.dots, [{ at: 0, failed: false }]);
    assert.equal(await sparkline(page, 'load_corpus'), null);
  });

  it('never rounds a failure away, nor rounds a partial failure up to all', async () => {
    // More entries than the page asks for, so that one in 201 is below half a per cent.
    const logs = [
      ...Array.from({ length: 201 }, (_, i) =>
        logEntry('search', 5, { status: i === 0 ? 'failed' : 'completed', minute: 1 }),
      ),
      ...Array.from({ length: 201 }, (_, i) =>
        logEntry('embed', 5, { status: i === 0 ? 'completed' : 'failed', minute: 2 }),
      ),
    ];
    await stack.daemon.override('logs.get', { result: { logs } });
    const page = await openPaused();
    const shown = await waitForSummaryRows(page, 2);
    assert.deepEqual(
      shown.rows.map((row) => row.slice(0, 3)),
      [
        ['embed', '201', '99%'],
        ['search', '201', '1%'],
      ],
    );
  });
});

describe('Logs summary and the list', () => {
  it('follows the operation and status filters, and hides when nothing matches or the log is cleared', async () => {
    await stack.daemon.setModel({ logs: SUMMARY_LOGS });
    const page = await openPaused();
    await waitForSummaryRows(page, 6);

    const steps = [
      { operation: 'embed', status: null, rows: [['embed', '5', '60%', '20 ms', '40 ms', '40 ms', '']] },
      { operation: null, status: 'failed', rows: [['embed', '3', '100%', '20 ms', '40 ms', '40 ms', '']] },
      {
        operation: '',
        status: null,
        rows: [
          ['add_docs', '1', '100%', '7 ms', '7 ms', '7 ms', ''],
          ['embed', '3', '100%', '20 ms', '40 ms', '40 ms', ''],
          ['load_corpus', '2', '100%', DASH, DASH, DASH, DASH],
          ['search', '1', '100%', '8 ms', '8 ms', '8 ms', ''],
        ],
      },
    ];
    for (const step of steps) {
      if (step.operation !== null) await page.selectOption('#log-filter-operation', step.operation);
      if (step.status !== null) await page.selectOption('#log-filter-status', step.status);
      const shown = await summary(page);
      assert.deepEqual(shown.rows, step.rows, JSON.stringify(step));
      assert.equal(
        shown.caption,
        `Latency and failures of the ${step.rows.reduce((n, row) => n + Number(row[1]), 0)} entries shown`,
      );
    }

    await page.selectOption('#log-filter-operation', 'rerank');
    assert.equal(await summary(page), null, 'no failed rerank: the summary is hidden');
    await page.selectOption('#log-filter-status', '');
    assert.equal((await summary(page)).caption, 'Latency and failures of the 1 entry shown');

    await page.click('#logs-clear-btn');
    await page.waitForFunction(() => document.getElementById('logs-content').textContent.includes('No logs yet'));
    assert.equal(await summary(page), null, 'a cleared log has no summary');
  });

  it('updates with a poll that brings new entries, and a poll leaves the list where the reader scrolled it', async () => {
    const many = Array.from({ length: 60 }, (_, i) => logEntry('search', 5 + i, { minute: i % 60 }));
    await stack.daemon.setModel({ logs: many });
    const page = await openPaused();
    assert.deepEqual((await waitForSummaryRows(page, 1)).rows, [['search', '60', '0%', '34 ms', '61 ms', '64 ms', '']]);

    // A poll with the same figures keeps the very same table.
    await page.evaluate(() => {
      window.tableBefore = document.querySelector('#logs-summary table');
      window.logsBefore = logsManager.allLogs;
    });
    await page.clock.runFor(2000);
    await page.waitForFunction(() => logsManager.allLogs !== window.logsBefore);
    assert.equal(await page.evaluate(() => document.querySelector('#logs-summary table') === window.tableBefore), true);

    // New entries, a new operation among them, arrive with the next poll.
    await stack.daemon.setModel({ logs: [...many, logEntry('embed', 90, { status: 'failed', minute: 59 })] });
    await page.clock.runFor(2000);
    assert.deepEqual((await waitForSummaryRows(page, 2)).rows, [
      ['embed', '1', '100%', '90 ms', '90 ms', '90 ms', ''],
      ['search', '60', '0%', '34 ms', '61 ms', '64 ms', ''],
    ]);

    // The reader has scrolled the list up; a poll that brings a new operation updates the summary
    // and leaves the list, and the page, where the reader put them.
    const before = await page.$eval('#logs-content', (list) => {
      list.scrollTop = Math.floor(list.scrollHeight / 3);
      return { top: list.scrollTop, page: window.scrollY };
    });
    assert.ok(before.top > 0, 'the list overflows, so it can be scrolled');
    await stack.daemon.setModel({
      logs: [...many, logEntry('embed', 90, { status: 'failed', minute: 59 }), logEntry('rerank', 3, { minute: 59 })],
    });
    await page.clock.runFor(2000);
    await waitForSummaryRows(page, 3);
    const after = await page.$eval('#logs-content', (list) => ({ top: list.scrollTop, page: window.scrollY }));
    assert.deepEqual(after, before);
  });
});

// WCAG contrast of every text of the summary against what lies behind it (4.5:1 needed), and of
// the sparkline's line and failure dots against their cell (3:1 for graphics); the lowest found
// for each, with the element's text.
function lowestContrasts(page) {
  return page.evaluate(() => {
    const parse = (css) => {
      const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number);
      return { r, g, b, a };
    };
    const over = (top, under) => {
      const mix = (k) => top[k] * top.a + under[k] * (1 - top.a);
      return { r: mix('r'), g: mix('g'), b: mix('b'), a: 1 };
    };
    const background = (el) => {
      const layers = [];
      for (let node = el; node instanceof Element; node = node.parentElement) {
        const colour = parse(getComputedStyle(node).backgroundColor);
        if (colour.a > 0) layers.push(colour);
        if (colour.a === 1) break;
      }
      return layers.reverse().reduce((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
    };
    const luminance = ({ r, g, b }) => {
      const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (fg, bg) => {
      const [hi, lo] = [luminance(over(fg, bg)), luminance(bg)].sort((a, b) => b - a);
      return (hi + 0.05) / (lo + 0.05);
    };
    const lowest = (items) => items.reduce((low, item) => (item.ratio < low.ratio ? item : low), { ratio: Infinity });
    const area = document.getElementById('logs-summary');
    const texts = [...area.querySelectorAll('caption, th, td')]
      .filter((el) => el.textContent.trim() !== '')
      .map((el) => ({ text: el.textContent, ratio: ratio(parse(getComputedStyle(el).color), background(el)) }));
    const marks = [...area.querySelectorAll('polyline, circle.failed')].map((el) => ({
      text: el.tagName,
      ratio: ratio(
        parse(getComputedStyle(el)[el.tagName === 'polyline' ? 'stroke' : 'fill']),
        background(el.closest('td')),
      ),
    }));
    return { text: lowest(texts), graphics: lowest(marks), count: texts.length + marks.length };
  });
}

describe('Logs summary in both themes', () => {
  it('keeps its figures and marks readable in the light and the dark theme', async () => {
    await stack.daemon.setModel({ logs: SUMMARY_LOGS });
    const page = await openPaused();
    await waitForSummaryRows(page, 6);
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await page.click('#theme-toggle-btn');
      assert.equal((await page.getAttribute('html', 'data-bs-theme')) ?? 'light', theme);
      const { text, graphics, count } = await lowestContrasts(page);
      assert.ok(count > 40, `${theme}: ${count} elements checked`);
      assert.ok(text.ratio >= 4.5, `${theme}: text ${JSON.stringify(text)}`);
      assert.ok(graphics.ratio >= 3, `${theme}: sparkline ${JSON.stringify(graphics)}`);
    }
  });
});

describe('Logs summary with a hostile daemon', () => {
  it('shows markup in operation names as text and runs none of it', async () => {
    const names = hostileStrings('-op');
    await stack.daemon.setModel({
      logs: names.map((name, i) => ({
        ...logEntry(name, names[(i + 1) % names.length], { status: 'failed' }),
        timestamp: names[i],
      })),
    });
    const page = await openPaused();
    const shown = await waitForSummaryRows(page, names.length);
    assert.deepEqual(
      shown.rows,
      [...names].sort().map((name) => [name, '1', '100%', DASH, DASH, DASH, DASH]),
    );
    await assertNotPwned(page);
  });
});
