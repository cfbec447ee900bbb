// Helpers shared by the page-shell browser tests: opening the dashboard on a hash, calling the
// page's rpcCall from the browser, and reading the status dot and the namespace selector.

import { seedLocalStorage } from './lib/stack.mjs';

// Opens the dashboard at `hash`. `clock` installs Playwright's fake clock before the page loads
// and pauses it once the page has loaded, so polls and time-outs only advance through
// page.clock.runFor; `storage` seeds local storage.
export async function openPage(stack, hash = '', { clock = false, storage = null } = {}) {
  const page = await stack.newPage();
  if (clock) await page.clock.install();
  if (storage) await seedLocalStorage(page, storage);
  await page.goto(stack.url + hash);
  await page.waitForFunction(() => document.readyState === 'complete');
  if (clock) await pauseClock(page);
  return page;
}

// Runs rpcCall in the page and reports how it settled: { value } or { error, name }.
export function callRpc(target, method, params, timeout) {
  return target.evaluate(
    ([m, p, t]) =>
      rpcCall(m, p === null ? undefined : p, t === null ? undefined : t).then(
        (value) => ({ value: value === undefined ? '<undefined>' : value }),
        (e) => ({ error: e.message, name: e.name }),
      ),
    [method, params ?? null, timeout ?? null],
  );
}

export async function selectorOptions(target) {
  return target.$$eval('#namespace-select option', (options) =>
    options.map((o) => ({ value: o.value, text: o.textContent, selected: o.selected, disabled: o.disabled })),
  );
}

export async function dotState(target) {
  return target.evaluate(() => {
    const dot = document.getElementById('status-dot');
    return {
      className: dot.getAttribute('class'),
      title: dot.getAttribute('title'),
      label: document.getElementById('status-label').textContent,
      state: window._connectionStatusState,
    };
  });
}

// Waits until the namespace selector has been filled by a finished namespace load.
export async function waitForNamespaces(target) {
  await target.waitForFunction(() => {
    const select = document.getElementById('namespace-select');
    return select.disabled || select.options.length !== 1 || select.options[0].textContent !== 'default';
  });
}

// Stops the fake clock's natural flow just after the current fake time. The clock keeps running
// while the request travels, so a target that has already passed is retried.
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
