// Debian's chromium driven by playwright-core: one browser per stack, a fresh context per page,
// and per-page records of console errors, uncaught page errors and requests that try to leave for
// another host.

import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM_BINARY ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

const WEB_SCHEMES = new Set(['http:', 'https:', 'ws:', 'wss:']);

/**
 * A new context and page. Requests to any origin other than `origin` are recorded in
 * page.externalRequests (URL strings) and aborted, so nothing ever leaves the machine; console
 * messages of type "error" and uncaught page errors are recorded in page.consoleErrors, and the
 * uncaught page errors also in page.pageErrors (which the stack fails a test on).
 */
export async function openPage(browser, origin, { viewport = { width: 1280, height: 900 }, ...contextOptions } = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  const page = await context.newPage();
  page.consoleErrors = [];
  page.pageErrors = [];
  page.externalRequests = [];
  const isExternal = (url) => WEB_SCHEMES.has(url.protocol) && url.origin !== origin;
  await context.route(isExternal, (route) => {
    page.externalRequests.push(route.request().url());
    return route.abort('blockedbyclient');
  });
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.consoleErrors.push(msg.text());
  });
  page.on('pageerror', (err) => {
    page.consoleErrors.push(`${err.name}: ${err.message}`);
    page.pageErrors.push(`${err.name}: ${err.message}`);
  });
  return page;
}

// Seeds local storage before the page's own scripts run, once per browser tab: a reload then sees
// what the page itself stored, not the seed again.
export async function seedLocalStorage(page, entries) {
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
  }, entries);
}
