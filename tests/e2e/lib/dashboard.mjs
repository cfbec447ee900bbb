// Opening the dashboard for a browser test: a fresh page on a route, with local storage seeded and
// Playwright's fake clock set up before the page's scripts run, then waiting until it is ready.

import { seedLocalStorage } from './browser.mjs';
import { countCalls } from './page-calls.mjs';

// Where a 'still' clock stands (1 s after this moment); the tests' log entries are dated before it.
const STILL_CLOCK_START = Date.parse('2026-03-04T12:00:00Z');

const CLOCK_MODES = [false, 'running', 'paused', 'still'];

/**
 * Opens stack.url + hash ('' for none, '#/kvs', '#/search?ns=notes', ...) in a new page.
 *   clock    false      real time (default)
 *            'running'  Playwright's fake clock, flowing; page.clock.runFor jumps ahead
 *            'paused'   the same until the page is ready, then paused just ahead of the current
 *                       fake time, so polls and time-outs only advance through page.clock.runFor
 *            'still'    standing at STILL_CLOCK_START + 1 s from before the first script runs
 *   storage  local storage entries, seeded before the page's scripts run
 *   count    page methods whose calls are counted from the start ('LogsManager.loadLogs', ...;
 *            read them with callCounts / waitForFinishedCalls from page-calls.mjs)
 *   ready    async (page) => ..., what to wait for once the document has loaded
 */
export async function openDashboard(
  stack,
  hash = '',
  { clock = false, storage = null, count = [], ready = null } = {},
) {
  if (!CLOCK_MODES.includes(clock)) throw new Error(`unknown clock mode ${clock}`);
  const page = await stack.newPage();
  if (clock === 'still') {
    await page.clock.install({ time: STILL_CLOCK_START });
    await page.clock.pauseAt(STILL_CLOCK_START + 1000);
  } else if (clock) {
    await page.clock.install();
  }
  if (storage) await seedLocalStorage(page, storage);
  for (const name of count) await countCalls(page, name);
  await page.goto(stack.url + hash);
  await page.waitForFunction(() => document.readyState === 'complete');
  if (ready) await ready(page);
  if (clock === 'paused') await pauseClock(page);
  return page;
}

// Readiness: the tab of `route` ('search', 'docs', ...) is the active one.
export function tabShown(route) {
  return (page) => page.locator(`[data-route="${route}"].active`).waitFor();
}

// Stops the fake clock's natural flow just after the current fake time. The clock keeps running
// while the request travels (on a busy machine it may pass the chosen moment first), so a target
// that has already passed is retried later.
export async function pauseClock(page) {
  for (let attempt = 0; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await clockOf(page).pauseAt(now + 100 * (attempt + 1));
      return;
    } catch (e) {
      if (attempt >= 10 || !/past/.test(e.message)) throw e;
    }
  }
}

// A frame has no clock of its own: it shares its page's.
function clockOf(target) {
  return target.clock ?? target.page().clock;
}

// On the API Docs tab: opens the namespace section and the "Try it" console of one of its
// methods, sends the card's example and waits for the answer.
export async function sendFromApiConsole(page, method = 'namespace.list') {
  await page.click('[data-bs-target="#collapse-namespace"]');
  await page.locator('#collapse-namespace.show').waitFor();
  const card = page
    .locator('#api-accordion .card')
    .filter({ has: page.locator(`.card-header > code:text-is("${method}")`) });
  await card.getByRole('button', { name: 'Try it' }).click();
  await card.getByRole('button', { name: 'Send', exact: true }).click();
  await card.locator('pre.api-console-output').waitFor();
}
