// The hostile-input helpers: assertNotPwned must catch every variant when it does become markup
// (otherwise hostile tests would pass vacuously), and a daemon whose every string is markup runs
// nothing on the whole page, in any tab.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './lib/browser.mjs';
import { assertNotPwned, HOSTILE_VARIANTS, hostileModel, withStack, openDashboard } from './lib/stack.mjs';

describe('assertNotPwned', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser.close());

  test('fails for each variant inserted as markup and passes for the same text inserted as text', async () => {
    for (const variant of HOSTILE_VARIANTS) {
      const page = await browser.newPage();
      await page.setContent(
        '<div id="as-text"></div><select><option id="opt"></option></select><div id="as-html"></div>',
      );
      await page.evaluate((v) => {
        document.getElementById('as-text').textContent = v;
        document.getElementById('opt').textContent = v;
      }, variant);
      await assertNotPwned(page);
      // innerHTML does not run inline scripts, so the script variant is inserted the way a
      // careless page would run it: as a new script element built from the markup.
      await page.evaluate((v) => {
        const range = document.createRange();
        range.selectNode(document.getElementById('as-html'));
        document.getElementById('as-html').append(range.createContextualFragment(v));
      }, variant);
      await assert.rejects(assertNotPwned(page), /injected/, variant);
      await page.close();
    }
  });
});

describe('a daemon whose every string is markup', () => {
  const stack = withStack({ prefix: '/embedder' });

  test('runs nothing in the navigation bar, sidebar, KVS and Logs tabs', async () => {
    for (let variant = 0; variant < HOSTILE_VARIANTS.length; variant++) {
      await stack.daemon.reset();
      await stack.daemon.setModel(hostileModel(variant));
      const page = await openDashboard(stack, '#/kvs');
      const shows = (label) =>
        page.waitForFunction((l) => document.body.innerText.includes(l), label, { timeout: 10_000 });
      await shows('[ns-name]');
      await shows('[kv-root]');
      await page.click('#tab-btn-logs');
      await shows('[log-message]');
      await assertNotPwned(page);
      assert.deepEqual(page.externalRequests, []);
      await page.context().close();
    }
  });
});
