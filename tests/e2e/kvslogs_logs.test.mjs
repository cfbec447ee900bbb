// Browser tests of the Logs tab: polling only while the tab is shown (on Playwright's clock), the
// filter object sent to the daemon, how entries, empty logs and failures are shown, and clearing.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  withStack,
  hostileString,
  assertNotPwned,
  openDashboard,
  waitUntil,
  callCounts,
  waitForFinishedCalls,
} from './lib/stack.mjs';
import { LOG_LOADS, entryInView } from './logs_page.mjs';

const stack = withStack({ prefix: '/embedder' });

// Oldest first, as the daemon stores and answers them.
const SAMPLE_LOGS = [
  {
    id: 1,
    timestamp: '2026-03-04T05:06:07Z',
    status: 'completed',
    operation: 'search',
    namespace: 'default',
    message: 'Found 3 hits',
    duration_ms: 40,
  },
  {
    id: 2,
    timestamp: '2026-03-04T05:06:08Z',
    status: 'failed',
    operation: 'embed',
    namespace: 'notes',
    message: 'Model not loaded',
    duration_ms: 0,
  },
  {
    id: 3,
    timestamp: '2026-03-04T05:06:09Z',
    status: 'started',
    operation: 'load_corpus',
    namespace: 'default',
    message: 'Loading 1000 entries',
  },
  {
    id: 4,
    timestamp: '2026-03-04T05:06:10Z',
    status: 'in_progress',
    operation: 'add_docs',
    namespace: 'default',
    message: 'Adding 2 documents',
    duration_ms: 12.5,
  },
  {
    id: 5,
    timestamp: '2026-03-04T05:06:11Z',
    status: 'queued',
    operation: 'embed',
    namespace: 'notes',
    message: 'Waiting',
    duration_ms: 7,
  },
];

// Opens the page on `route` with the fake clock standing still from the start, so that timers
// only run through page.clock.runFor, and the tab's loads counted.
function openPaused(route) {
  return openDashboard(stack, `#/${route}`, {
    clock: 'still',
    count: [LOG_LOADS],
    ready: (page) => page.waitForFunction(() => typeof logsManager === 'object' && logsManager !== null),
  });
}

// Waits until the daemon has seen `count` logs.get calls and returns them.
function logCalls(count) {
  return waitUntil(
    async () => {
      const calls = await stack.daemon.calls('logs.get');
      return calls.length >= count && calls;
    },
    { what: `${count} logs.get calls` },
  );
}

// Loads the page has begun. A timer or a filter change starts its load at once, so read right
// after one this says whether it started a load, with nothing to wait for.
async function loadsStarted(page) {
  return (await callCounts(page, LOG_LOADS)).started;
}

// The viewer's content: one object per entry, or the text of its message line.
async function viewer(page) {
  return page.$eval('#logs-content', (area) => {
    const blocks = [...area.children].filter((el) => el.classList.contains('border-bottom'));
    if (blocks.length === 0) return area.textContent.trim();
    return blocks.map((block) => {
      const [head, message, duration] = block.children;
      const [left, time] = head.children;
      const [badge, operation, namespace] = left.children;
      return {
        badge: `${badge.className} | ${badge.textContent}`,
        operation: `${operation.className} | ${operation.textContent}`,
        namespace: namespace.textContent,
        time: time.textContent,
        message: message.textContent,
        duration: duration ? duration.textContent : null,
      };
    });
  });
}

async function waitForViewer(page, predicate, arg) {
  await page.waitForFunction(predicate, arg);
  return viewer(page);
}

const entriesShown = () => document.querySelectorAll('#logs-content > .border-bottom').length > 0;

describe('Logs entries', () => {
  it('shows each entry with its status badge and mark, operation, namespace, time, message and duration', async () => {
    await stack.daemon.setModel({ logs: SAMPLE_LOGS });
    const page = await openDashboard(stack, '#/logs');
    const shown = await waitForViewer(page, entriesShown);
    const times = await page.evaluate(
      (stamps) => stamps.map((s) => new Date(s).toLocaleTimeString()),
      SAMPLE_LOGS.map((e) => e.timestamp),
    );

    assert.deepEqual(
      shown,
      [
        {
          badge: 'badge bg-success | \u2713 completed',
          operation: 'text-info | search',
          namespace: '@default',
          message: 'Found 3 hits',
          duration: '\u23f1 40ms',
        },
        {
          badge: 'badge bg-danger | \u2717 failed',
          operation: 'text-info | embed',
          namespace: '@notes',
          message: 'Model not loaded',
          duration: null,
        },
        {
          badge: 'badge bg-secondary | \u25cb started',
          operation: 'text-info | load_corpus',
          namespace: '@default',
          message: 'Loading 1000 entries',
          duration: null,
        },
        {
          badge: 'badge bg-info | \u27f3 in_progress',
          operation: 'text-info | add_docs',
          namespace: '@default',
          message: 'Adding 2 documents',
          duration: '\u23f1 12.5ms',
        },
        {
          badge: 'badge bg-secondary | \u25cb queued',
          operation: 'text-info | embed',
          namespace: '@notes',
          message: 'Waiting',
          duration: '\u23f1 7ms',
        },
      ].map((entry, i) => ({ ...entry, time: times[i] })),
    );
  });

  it('keeps the newest entries in view by scrolling the viewer to its bottom', async () => {
    const many = Array.from({ length: 60 }, (_, i) => ({
      id: i + 1,
      timestamp: '2026-03-04T05:06:07Z',
      status: 'completed',
      operation: 'search',
      namespace: 'default',
      message: `entry ${i + 1}`,
      duration_ms: 5,
    }));
    await stack.daemon.setModel({ logs: many });
    const page = await openDashboard(stack, '#/logs');
    await page.waitForFunction(entriesShown);
    assert.equal(await entryInView(page, 'entry 60'), true, 'the newest entry is in view');
    assert.equal(await entryInView(page, 'entry 1'), false, 'the list overflows the viewer');
  });

  it('says "No logs yet" for an empty log whatever the filters, and "No matching logs" when filters hide all', async () => {
    await stack.daemon.setModel({ logs: SAMPLE_LOGS.filter((e) => e.status !== 'failed') });
    const page = await openPaused('logs');
    await page.waitForFunction(entriesShown);

    await page.selectOption('#log-filter-status', 'failed');
    assert.equal(await loadsStarted(page), 1, 'a filter change re-renders without a load');
    assert.equal(await viewer(page), 'No matching logs');

    await stack.daemon.setModel({ logs: [] });
    await page.selectOption('#log-filter-operation', 'embed');
    await page.clock.runFor(2000);
    assert.equal(
      await waitForViewer(page, () => document.getElementById('logs-content').textContent.includes('No logs yet')),
      'No logs yet',
    );
  });
});

describe('Logs filters and polling', () => {
  it('sends the chosen filters in order with the limit, and narrows what was loaded until the next load', async () => {
    await stack.daemon.setModel({ logs: SAMPLE_LOGS });
    const page = await openPaused('logs');
    let calls = await logCalls(1);
    await page.waitForFunction(entriesShown);

    const steps = [
      { operation: 'embed', status: null, params: '[{"operation":"embed","limit":100}]' },
      { operation: null, status: 'failed', params: '[{"operation":"embed","status":"failed","limit":100}]' },
      { operation: '', status: null, params: '[{"status":"failed","limit":100}]' },
      { operation: null, status: '', params: '[{"limit":100}]' },
    ];
    assert.ok(calls[0].body.includes('"params":[{"limit":100}]'), calls[0].body);
    for (const [i, step] of steps.entries()) {
      if (step.operation !== null) await page.selectOption('#log-filter-operation', step.operation);
      if (step.status !== null) await page.selectOption('#log-filter-status', step.status);
      await page.clock.runFor(2000);
      calls = await logCalls(i + 2);
      assert.ok(
        calls.at(-1).body.includes(`"params":${step.params}`),
        `${calls.at(-1).body} should send ${step.params}`,
      );
    }

    // The daemon narrowed the last load to embed entries; going back to all operations shows only
    // those until the next load brings the rest.
    await page.selectOption('#log-filter-operation', 'embed');
    await page.clock.runFor(2000);
    await logCalls(steps.length + 2);
    const embedOnly = await waitForViewer(
      page,
      () => document.querySelectorAll('#logs-content > .border-bottom').length === 2,
    );
    assert.deepEqual(
      embedOnly.map((e) => e.message),
      ['Model not loaded', 'Waiting'],
    );
    await page.selectOption('#log-filter-operation', '');
    assert.deepEqual(
      (await viewer(page)).map((e) => e.message),
      ['Model not loaded', 'Waiting'],
    );
    await page.clock.runFor(2000);
    const all = await waitForViewer(
      page,
      () => document.querySelectorAll('#logs-content > .border-bottom').length === 5,
    );
    assert.equal(all.length, 5);
  });

  it('polls every 2 s only while the tab is shown, and loads at once each time it is shown again', async () => {
    const page = await openPaused('search');
    await page.clock.runFor(10_000);
    assert.equal(await loadsStarted(page), 0, 'nothing is fetched before the tab is opened');

    await page.click('#tab-btn-logs');
    await waitForFinishedCalls(page, LOG_LOADS, 1);
    await page.clock.runFor(1999);
    assert.equal(await loadsStarted(page), 1);
    await page.clock.runFor(1);
    assert.equal(await loadsStarted(page), 2);
    await page.clock.runFor(4000);
    assert.equal(await loadsStarted(page), 4);

    await page.click('#tab-btn-kvs');
    await page.clock.runFor(10_000);
    assert.equal(await loadsStarted(page), 4, 'hiding the tab stops the polling');

    await page.click('#tab-btn-logs');
    await waitForFinishedCalls(page, LOG_LOADS, 5);
    await page.clock.runFor(2000);
    assert.equal(await loadsStarted(page), 6);
    await page.clock.runFor(2000);
    assert.equal(await loadsStarted(page), 7, 'showing the tab twice does not start a second timer');
    assert.equal((await logCalls(7)).length, 7, 'each load is one logs.get call');
  });

  it('shows a failed load as a warning and recovers on the next poll', async () => {
    await stack.daemon.setModel({ logs: SAMPLE_LOGS });
    await stack.daemon.override('logs.get', { error: { code: -32000, message: 'log store busy' } }, { times: 1 });
    const page = await openPaused('logs');
    const warning = await waitForViewer(page, () => document.querySelector('#logs-content .alert-warning'));
    assert.equal(warning, 'Logs unavailable: log store busy');
    await page.clock.runFor(2000);
    assert.equal((await waitForViewer(page, entriesShown)).length, 5);
  });
});

describe('Logs clear', () => {
  it("clears the daemon's log without asking, and reports a refused clear in place", async () => {
    await stack.daemon.setModel({ logs: SAMPLE_LOGS });
    const page = await openPaused('logs');
    await page.waitForFunction(entriesShown);

    await stack.daemon.override('logs.clear', { error: { code: -32000, message: 'log is locked' } }, { times: 1 });
    await page.click('#logs-clear-btn');
    assert.equal(
      await waitForViewer(page, () => document.querySelector('#logs-content .alert-warning')),
      'Failed to clear logs: log is locked',
    );

    await page.click('#logs-clear-btn');
    assert.equal(
      await waitForViewer(page, () => document.getElementById('logs-content').textContent.includes('No logs yet')),
      'No logs yet',
    );
    const clears = await stack.daemon.calls('logs.clear');
    assert.equal(clears.length, 2);
    assert.ok(clears[1].body.includes('"params":[]'), clears[1].body);
    assert.deepEqual((await stack.daemon.model()).logs, []);
  });
});

describe('Logs with a hostile daemon', () => {
  it('shows markup in every field of an entry and in error messages as text and runs none of it', async () => {
    const entry = {
      id: hostileString('-id', 0),
      timestamp: hostileString('-time', 1),
      status: hostileString('-status', 2),
      operation: hostileString('-op', 3),
      namespace: hostileString('-ns', 4),
      message: hostileString('-msg', 0),
      duration_ms: hostileString('-dur', 1),
    };
    await stack.daemon.setModel({ logs: [entry, { ...entry, duration_ms: 9, status: 'failed' }] });
    const page = await openPaused('logs');
    const shown = await waitForViewer(page, entriesShown);
    assert.equal(shown.length, 2);
    assert.equal(shown[0].badge, `badge bg-secondary | \u25cb ${entry.status}`);
    assert.equal(shown[0].operation, `text-info | ${entry.operation}`);
    assert.equal(shown[0].namespace, `@${entry.namespace}`);
    assert.equal(shown[0].message, entry.message);
    assert.equal(shown[0].duration, null);
    assert.equal(shown[1].duration, '\u23f1 9ms');

    await stack.daemon.override(
      'logs.get',
      { error: { code: -32000, message: hostileString('-err', 2) } },
      { times: 1 },
    );
    await page.clock.runFor(2000);
    assert.equal(
      await waitForViewer(page, () => document.querySelector('#logs-content .alert-warning')),
      `Logs unavailable: ${hostileString('-err', 2)}`,
    );
    await assertNotPwned(page);
  });
});
