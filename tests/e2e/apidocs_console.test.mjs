// Browser tests of the API Docs tab's "Try it" console: a read and a write call through the
// daemon, the confirmation that guards writes, params that are refused before anything is sent,
// errors and hostile results shown as text, and what the editor offers (current namespace, the
// params last sent in this session).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack } from './lib/stack.mjs';
import { openConsole, openDocs } from './apidocs_page.mjs';

const stack = withStack({ prefix: '/embedder' });

describe('API console', () => {
  it('sends a read method with the card example and shows the time and the result as JSON', async () => {
    const page = await openDocs(stack);
    const ui = await openConsole(page, 'namespace.list');
    assert.equal(await ui.editor.inputValue(), '[]');
    assert.ok(await ui.editor.evaluate((e) => document.activeElement === e), 'the editor has the focus');
    assert.match(await ui.editor.evaluate((e) => getComputedStyle(e).fontFamily), /mono/i);
    await ui.send.click();
    await ui.output.waitFor();
    const calls = await stack.daemon.calls('namespace.list');
    assert.deepEqual(calls.at(-1).params, []);
    const shown = JSON.parse(await ui.output.textContent());
    assert.deepEqual(
      shown.namespaces.map((n) => n.name),
      ['default', 'notes'],
    );
    assert.equal(await ui.output.textContent(), JSON.stringify(shown, null, 2), 'pretty-printed');
    assert.match(await ui.time.textContent(), /^Answered in \d+ ms$/);
    // Reads carry no writes badge and need no confirmation.
    assert.equal(await ui.card.locator('.badge:text-is("writes")').count(), 0);
  });

  it('asks inside the card before the first write, then sends the edited params', async () => {
    const page = await openDocs(stack);
    const ui = await openConsole(page, 'namespace.create');
    assert.equal(await ui.card.locator('.card-header .badge').textContent(), 'writes');
    assert.equal(await ui.editor.inputValue(), '["my-ns",3]');
    let dialogs = 0;
    page.on('dialog', (dialog) => {
      dialogs += 1;
      dialog.dismiss();
    });

    await ui.editor.fill('["console-ns", 2]');
    await ui.send.click();
    await ui.sendAnyway.waitFor();
    assert.deepEqual(await stack.daemon.calls('namespace.create'), [], 'nothing sent before the confirmation');

    await ui.sendAnyway.click();
    await ui.output.waitFor();
    assert.deepEqual(
      (await stack.daemon.calls('namespace.create')).map((c) => c.params),
      [['console-ns', 2]],
    );
    assert.deepEqual(JSON.parse(await ui.output.textContent()), { created: true, name: 'console-ns', quality: 2 });
    assert.ok(await ui.sendAnyway.isHidden());
    // The namespace selector learns of the new namespace without waiting for its next poll.
    await page.locator('#namespace-select option[value="console-ns"]').waitFor({ state: 'attached', timeout: 5000 });

    // Confirmed once, the card's later sends go straight out; Ctrl+Enter sends from the editor.
    await ui.editor.fill('["console-ns-2", 1]');
    await ui.editor.press('Control+Enter');
    await page.waitForFunction(() =>
      document.querySelector('#api-console-namespace-create .api-console-output')?.textContent.includes('console-ns-2'),
    );
    assert.deepEqual(
      (await stack.daemon.calls('namespace.create')).map((c) => c.params),
      [
        ['console-ns', 2],
        ['console-ns-2', 1],
      ],
    );
    assert.equal(dialogs, 0, 'no browser dialog');
  });

  it('refuses params that are not a JSON array or object and sends nothing', async () => {
    const page = await openDocs(stack);
    const ui = await openConsole(page, 'index.count');
    const cases = [
      ['["default"', /^Invalid JSON: /],
      ['', /^Invalid JSON: /],
      ['"default"', /^Params must be a JSON array or object\.$/],
      ['42', /^Params must be a JSON array or object\.$/],
      ['null', /^Params must be a JSON array or object\.$/],
    ];
    for (const [text, message] of cases) {
      await ui.editor.fill(text);
      await ui.send.click();
      const feedback = ui.card.locator('.invalid-feedback');
      assert.match(await feedback.textContent(), message, JSON.stringify(text));
      assert.ok(await feedback.isVisible(), `the error shows under the editor for ${JSON.stringify(text)}`);
      assert.equal(await ui.editor.getAttribute('aria-invalid'), 'true');
    }
    assert.deepEqual(await stack.daemon.calls('index.count'), []);

    // Corrected params clear the error and go out.
    await ui.editor.fill('["notes"]');
    await ui.send.click();
    await ui.output.waitFor();
    assert.equal(await ui.editor.getAttribute('aria-invalid'), 'false');
    assert.deepEqual(
      (await stack.daemon.calls('index.count')).map((c) => c.params),
      [['notes']],
    );
  });

  it('shows a daemon error in red and a hostile result as text', async () => {
    const page = await openDocs(stack);
    const ui = await openConsole(page, 'index.get');
    await ui.send.click();
    await ui.error.waitFor();
    assert.equal(await ui.error.textContent(), 'Document not found: doc-id');
    assert.match(await ui.time.textContent(), /^Failed after \d+ ms$/);
    const [red, green, blue] = (await ui.error.evaluate((e) => getComputedStyle(e).color)).match(/\d+/g).map(Number);
    assert.ok(red > green && red > blue, 'the error text is red');

    const hostile = hostileString('[result]');
    await stack.daemon.override('index.get', { result: { text: hostile, [hostile]: [hostile] } }, { times: 1 });
    await ui.send.click();
    await ui.output.waitFor();
    assert.deepEqual(JSON.parse(await ui.output.textContent()), { text: hostile, [hostile]: [hostile] });
    await stack.daemon.override(
      'index.get',
      { error: { code: -32000, message: hostileString('[error]', 1) } },
      { times: 1 },
    );
    await ui.send.click();
    await ui.error.waitFor();
    assert.equal(await ui.error.textContent(), hostileString('[error]', 1));
    await assertNotPwned(page);
  });

  it('offers the current namespace in the example and keeps the params last sent for the session', async () => {
    const page = await openDocs(stack);
    await page.selectOption('#namespace-select', 'notes');
    const kvs = await openConsole(page, 'kvs.get');
    assert.deepEqual(JSON.parse(await kvs.editor.inputValue()), { namespace: 'notes', key: 'config.db.host' });

    const count = await openConsole(page, 'index.count');
    assert.equal(await count.editor.inputValue(), '["notes"]');
    await count.editor.fill('["default"]');
    await count.send.click();
    await count.output.waitFor();

    await page.reload();
    await page.locator('#tab-docs.active').waitFor();
    const again = await openConsole(page, 'index.count');
    assert.equal(await again.editor.inputValue(), '["default"]', 'the last params sent survive a reload of the tab');

    // Without session storage the console still sends; it only forgets.
    await page.evaluate(() => {
      Object.defineProperty(window, 'sessionStorage', {
        get() {
          throw new DOMException('denied', 'SecurityError');
        },
      });
    });
    await again.send.click();
    await page.waitForFunction(() => document.querySelector('#api-console-index-count .api-console-output'));
    assert.equal((await stack.daemon.calls('index.count')).length, 2);
    assert.deepEqual(page.consoleErrors, []);
  });
});
