// Browser tests of the connection status dot: its three states, the popover's rows, the models
// display, and when checks run (page hidden, shell window not focused).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, pauseClock } from './lib/stack.mjs';
import { dotState } from './shell_page.mjs';

// Pages stay open until the file ends: some tests hand them to later checks.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

const CONNECTED = { className: 'status-dot', title: 'Connected — click for details', label: '', state: 'connected' };
const BACKEND_DOWN = {
  className: 'status-dot backend-down',
  title: 'Backend unreachable — click for details',
  label: 'backend down',
  state: 'backend-down',
};
const DISCONNECTED = {
  className: 'status-dot disconnected',
  title: 'Disconnected — click for details',
  label: 'disconnected',
  state: 'disconnected',
};

const INFO = { result: { model_count: 4, models_loaded: 'Q1-Q4', index_count: 12 } };

function waitForState(page, state) {
  return page.waitForFunction((s) => window._connectionStatusState === s, state);
}

// Runs one check at once and waits until it has set the state.
async function checkNow(page) {
  await page.evaluate(() => {
    window._connectionStatusState = undefined;
    window._connectionStatusPollNow();
  });
  await page.waitForFunction(() => window._connectionStatusState !== undefined);
}

// The open popover: heading, then each table row as its cells' texts and the detail colour.
async function popover(page) {
  return page.evaluate(() => {
    const body = document.querySelector('.popover .popover-body');
    if (!body) return null;
    return {
      heading: body.firstElementChild.firstElementChild.textContent,
      rows: [...body.querySelectorAll('tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
      red: [...body.querySelectorAll('td')]
        .filter((td) => td.style.color === 'rgb(248, 81, 73)')
        .map((td) => td.textContent),
      lastChecked: body.querySelector('table').nextElementSibling.textContent,
    };
  });
}

// Bootstrap shows and hides popovers through timers, which only run when the fake clock moves.
async function togglePopover(page, selector = '#status-dot') {
  await page.click(selector);
  await page.clock.runFor(300);
}

function countRequests(page, pattern) {
  const seen = [];
  page.on('request', (r) => {
    if (pattern.test(new URL(r.url()).pathname)) seen.push(r.url());
  });
  return seen;
}

describe('states', () => {
  it('goes connected, backend down and disconnected as the daemon and the UI server fail and recover', async () => {
    await stack.daemon.override('info', INFO);
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    // As delivered: green, no title, empty label, models hidden.
    await waitForState(page, 'connected');
    assert.deepEqual(await dotState(page), CONNECTED);
    await page.waitForFunction(() => !document.getElementById('models-display').classList.contains('d-none'));
    assert.equal(await page.textContent('#models-loaded'), '4 models (Q1-Q4)');

    await togglePopover(page);
    let shown = await popover(page);
    assert.equal(shown.heading, 'Connected');
    assert.deepEqual(shown.rows, [
      ['✅ UI Server', 'velk_embedder v0.5.0'],
      ['✅ Backend', 'responding'],
      ['Models', '4'],
      ['Quality', 'Q1-Q4'],
      ['Docs', '12'],
    ]);
    assert.match(shown.lastChecked, /^Last checked: \d/);

    // The daemon fails: amber, and the popover (still open) names the error in red.
    await stack.daemon.clearOverrides();
    await stack.daemon.override('info', { status: 502, contentType: 'text/plain', body: 'Bad Gateway' });
    await checkNow(page);
    assert.deepEqual(await dotState(page), BACKEND_DOWN);
    shown = await popover(page);
    assert.equal(shown.heading, 'Backend Down');
    assert.deepEqual(shown.rows.slice(0, 2), [
      ['✅ UI Server', 'velk_embedder v0.5.0'],
      ['❌ Backend', 'Backend unavailable (HTTP 502): Bad Gateway'],
    ]);
    assert.deepEqual(shown.red, ['Backend unavailable (HTTP 502): Bad Gateway']);
    // The models display keeps its last text.
    assert.equal(await page.textContent('#models-loaded'), '4 models (Q1-Q4)');

    // The UI server answers 503: red, no backend row, no daemon call, extra rows kept.
    const infoCalls = (await stack.daemon.calls('info')).length;
    await page.route('**/health', (route) => route.fulfill({ status: 503, body: 'down' }));
    await checkNow(page);
    assert.deepEqual(await dotState(page), DISCONNECTED);
    shown = await popover(page);
    assert.equal(shown.heading, 'Disconnected');
    assert.deepEqual(shown.rows, [
      ['❌ UI Server', 'HTTP 503'],
      ['Models', '4'],
      ['Quality', 'Q1-Q4'],
      ['Docs', '12'],
    ]);
    assert.equal((await stack.daemon.calls('info')).length, infoCalls);

    // The UI server cannot be reached at all: the browser's message.
    await page.unroute('**/health');
    await page.route('**/health', (route) => route.abort('connectionrefused'));
    await checkNow(page);
    assert.deepEqual(await dotState(page), DISCONNECTED);
    assert.deepEqual((await popover(page)).rows[0], ['❌ UI Server', 'Failed to fetch']);

    // Everything answers again: the next tick of the 5 s interval recovers.
    await page.unroute('**/health');
    await stack.daemon.clearOverrides();
    await stack.daemon.override('info', INFO);
    await page.clock.runFor(5000);
    await waitForState(page, 'connected');
    assert.deepEqual(await dotState(page), CONNECTED);
    await page.close();
  });

  it('tells the truth when the daemon process stops and starts again', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await waitForState(page, 'connected');
    await stack.daemon.stop();
    try {
      await page.clock.runFor(10000);
      await waitForState(page, 'backend-down');
      await page.waitForFunction(() => document.getElementById('namespace-select').disabled);
      const option = await page.textContent('#namespace-select option');
      assert.match(option, /^Namespaces unavailable: Backend unavailable \(HTTP 502\): /);
      await togglePopover(page);
      const backendRow = (await popover(page)).rows[1];
      assert.equal(backendRow[0], '❌ Backend');
      assert.match(backendRow[1], /^Backend unavailable \(HTTP 502\): /);
      await togglePopover(page);
    } finally {
      await stack.daemon.start();
    }
    await page.clock.runFor(10000);
    await waitForState(page, 'connected');
    await page.waitForFunction(() => !document.getElementById('namespace-select').disabled);
    await page.close();
  });

  it('shows "Checking…" while a check runs, and the recheck button closes the popover and checks', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await waitForState(page, 'connected');
    await stack.daemon.override('info', { hang: true });
    const ping = page.waitForRequest((r) => r.url().endsWith('/rpc'));
    await page.evaluate(() => {
      window._connectionStatusPollNow();
    });
    await ping;
    await togglePopover(page);
    const shown = await popover(page);
    assert.deepEqual(shown.rows.slice(0, 2), [['✅ UI Server', 'velk_embedder v0.5.0'], ['Checking…']]);

    const recheck = page.waitForRequest((r) => r.url().endsWith('/health'));
    await togglePopover(page, '.popover-body button');
    await recheck;
    assert.equal(await page.locator('.popover').count(), 0);

    // A click anywhere else closes it as well.
    await togglePopover(page);
    assert.equal(await page.locator('.popover').count(), 1);
    await togglePopover(page, '#tab-btn-embed');
    assert.equal(await page.locator('.popover').count(), 0);
    await page.close();
  });

  it('stays connected without extra rows when only the extra information fails', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await waitForState(page, 'connected');
    // The first info call of the check is the ping, the second one fills the extra rows.
    await stack.daemon.override('info', INFO, { times: 1 });
    await stack.daemon.override('info', { error: { code: -32000, message: 'models busy' } }, { times: 1 });
    await togglePopover(page);
    await checkNow(page);
    assert.deepEqual(await dotState(page), CONNECTED);
    assert.deepEqual((await popover(page)).rows, [
      ['✅ UI Server', 'velk_embedder v0.5.0'],
      ['✅ Backend', 'responding'],
    ]);
    await page.close();
  });
});

describe('when checks run', () => {
  const isHealth = (r) => r.url().endsWith('/health');

  it('pauses while the page is hidden and checks at once when it is shown again', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await waitForState(page, 'connected');
    const health = countRequests(page, /\/health$/);
    const setVisibility = (state) =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { value: s, configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);

    let next = page.waitForRequest(isHealth);
    await page.clock.runFor(5000);
    await next;
    await setVisibility('hidden');
    await page.clock.runFor(20000);
    next = page.waitForRequest(isHealth);
    await setVisibility('visible');
    await next;
    // One check from the interval, none while hidden, one at once on showing.
    assert.equal(health.length, 2);
    await page.close();
  });

  it('inside the shell, makes no requests while its window is not focused', async () => {
    const page = await stack.newPage();
    await page.clock.install();
    await page.goto(stack.shellUrl);
    const frame = await (await page.waitForSelector('iframe')).contentFrame();
    await frame.waitForFunction(() => window._connectionStatusState === 'connected');
    await pauseClock(frame);
    assert.equal(await frame.evaluate(() => window.velkIsFocused()), true);

    await page.evaluate(() => window.setFocused(false));
    assert.equal(await frame.evaluate(() => window.velkIsFocused()), false);
    const health = countRequests(page, /\/health$/);
    await page.clock.runFor(15000);

    await page.evaluate(() => window.setFocused(true));
    const next = page.waitForRequest(isHealth);
    await page.clock.runFor(5000);
    await next;
    // Only the check after the window regained the focus went out.
    assert.equal(health.length, 1);
    await page.close();
  });
});
