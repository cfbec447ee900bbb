// Browser tests of the API console's history: calls kept across a reload, newest first, with
// their outcome; "Load" putting a call's params back without sending it; "Clear history"; the
// 50-entry limit; and whatever storage holds under the history's key shown as text or left out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileStrings, withStack } from './lib/stack.mjs';
import { consoleOf, historyShown, openConsole, openDocs, sendAndWait } from './apidocs_page.mjs';

const stack = withStack({ prefix: '/embedder' });

const HISTORY_KEY = 'velkembedder_console_history';

async function openHistory(page) {
  const toggle = page.getByRole('button', { name: 'History', exact: true });
  // From the keyboard, as a user without a mouse would.
  await toggle.focus();
  await page.keyboard.press('Enter');
  await page.locator('#api-history:not(.d-none)').waitFor();
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
}

const storedHistory = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), HISTORY_KEY);

const entry = (i, extra = {}) => ({
  method: 'info',
  params: `[${i}]`,
  at: Date.UTC(2026, 0, 1, 0, 0, i),
  ms: i,
  ok: true,
  ...extra,
});

describe('API console history', () => {
  it('keeps the calls sent across a reload, newest first, and loads one back without sending it', async () => {
    const page = await openDocs(stack);
    const startedAt = Date.now();
    await sendAndWait(await openConsole(page, 'namespace.list'));
    const count = await openConsole(page, 'index.count');
    await count.editor.fill('["notes"]');
    await sendAndWait(count);
    await sendAndWait(await openConsole(page, 'index.get'));
    const endedAt = Date.now();

    await page.reload();
    await page.locator('#tab-docs.active').waitFor();
    await openHistory(page);
    const shown = await historyShown(page);
    assert.deepEqual(
      shown.map(({ method, outcome, params }) => [method, outcome, params]),
      [
        ['index.get', 'failed', '["doc-id","default"]'],
        ['index.count', 'answered', '["notes"]'],
        ['namespace.list', 'answered', '[]'],
      ],
    );
    for (const { at, took } of shown) {
      assert.ok(Date.parse(at) >= startedAt - 1000 && Date.parse(at) <= endedAt, at);
      assert.match(took, /^\d+ ms$/);
    }
    assert.ok(Date.parse(shown[0].at) >= Date.parse(shown[2].at));

    // "Load" opens the method's card with those params; nothing goes out.
    const rpcMethods = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/rpc')) rpcMethods.push(JSON.parse(request.postData()).method);
    });
    const load = page.locator('#api-history-list > li').nth(1).getByRole('button', { name: 'Load' });
    await load.focus();
    await page.keyboard.press('Enter');
    const ui = consoleOf(page, 'index.count');
    await page.locator('#collapse-index.show').waitFor();
    assert.equal(await ui.editor.inputValue(), '["notes"]');
    assert.ok(await ui.editor.evaluate((e) => document.activeElement === e), 'the editor has the focus');
    assert.equal(await ui.card.getByRole('button', { name: 'Try it' }).getAttribute('aria-expanded'), 'true');
    // A request the page starts after Load is reported after any Load would have started.
    await page.evaluate(() => fetch('health'));
    assert.ok(!rpcMethods.includes('index.count'), 'Load sends nothing');

    // A loaded call can be edited and sent; it goes on top of the open history.
    await ui.editor.fill('["default"]');
    await ui.editor.press('Control+Enter');
    await page.waitForFunction(() => document.querySelectorAll('#api-history-list > li').length === 4);
    assert.deepEqual((await historyShown(page))[0].params, '["default"]');

    await page.getByRole('button', { name: 'Clear history' }).click();
    assert.equal(await page.locator('#api-history-list > li').count(), 0);
    assert.ok(await page.getByText('No calls sent from the console yet.').isVisible());
    await page.reload();
    await page.locator('#tab-docs.active').waitFor();
    await openHistory(page);
    assert.equal(await page.locator('#api-history-list > li').count(), 0);
    assert.deepEqual(page.consoleErrors, []);
  });

  it('keeps the last 50 calls', async () => {
    const seeded = Array.from({ length: 50 }, (_, i) => entry(50 - i));
    const page = await openDocs(stack, { storage: { [HISTORY_KEY]: JSON.stringify(seeded) } });
    await openHistory(page);
    assert.equal(await page.locator('#api-history-list > li').count(), 50);
    await sendAndWait(await openConsole(page, 'namespace.list'));
    await page.waitForFunction(
      () => document.querySelector('#api-history-list > li code')?.textContent === 'namespace.list',
    );
    const shown = await historyShown(page);
    assert.equal(shown.length, 50);
    assert.deepEqual(
      shown.slice(1).map((e) => e.params),
      seeded.slice(0, 49).map((e) => e.params),
      'the oldest call made room',
    );
    const stored = await storedHistory(page);
    assert.equal(stored.length, 50);
    assert.equal(stored[0].method, 'namespace.list');
  });

  it('shows what storage holds as text and leaves out entries of any other shape', async () => {
    const hostile = hostileStrings('[params]');
    const stored = [
      ...hostile.map((params, i) => entry(i, { method: 'kvs.get', params, ok: i % 2 === 0 })),
      null,
      'index.count',
      [entry(9)],
      entry(9, { method: hostile[0] }),
      entry(9, { method: 'constructor' }),
      entry(9, { params: { text: hostile[1] } }),
      entry(9, { at: hostile[2] }),
      entry(9, { ms: '12' }),
      entry(9, { ok: 'yes' }),
    ];
    const page = await openDocs(stack, { storage: { [HISTORY_KEY]: JSON.stringify(stored) } });
    await openHistory(page);
    const shown = await historyShown(page);
    assert.deepEqual(
      shown.map((e) => [e.method, e.outcome, e.params]),
      hostile.map((params, i) => ['kvs.get', i % 2 === 0 ? 'answered' : 'failed', params]),
    );
    await page.locator('#api-history-list > li').first().getByRole('button', { name: 'Load' }).click();
    assert.equal(await consoleOf(page, 'kvs.get').editor.inputValue(), hostile[0]);
    await assertNotPwned(page);

    // A history that is not a list is started afresh by the next call.
    await page.evaluate((key) => localStorage.setItem(key, '{"0": {"method": "info"}}'), HISTORY_KEY);
    await page.getByRole('button', { name: 'History', exact: true }).click();
    await page.getByRole('button', { name: 'History', exact: true }).click();
    assert.equal(await page.locator('#api-history-list > li').count(), 0);
    await sendAndWait(await openConsole(page, 'namespace.list'));
    assert.deepEqual(
      (await storedHistory(page)).map((e) => e.method),
      ['namespace.list'],
    );

    // Without local storage the console still sends; the history stays empty.
    await page.evaluate(() => {
      Object.defineProperty(window, 'localStorage', {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
    });
    const count = await openConsole(page, 'index.count');
    await sendAndWait(count);
    await count.output.waitFor();
    assert.equal(await page.locator('#api-history-list > li').count(), 0);
    assert.deepEqual(page.consoleErrors, []);
  });
});
