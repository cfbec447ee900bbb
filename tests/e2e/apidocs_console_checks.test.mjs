// Browser tests of the API console's check of params against the method's schemas: what a user
// reads under the editor for a table of faults, that nothing goes out, and "Send as typed", which
// sends the params as they stand (for a write only after the confirmation).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack } from './lib/stack.mjs';
import { openConsole, openDocs } from './apidocs_page.mjs';

const stack = withStack({ prefix: '/embedder' });

const problemsShown = (ui) => ui.feedback.locator('li').allTextContents();

describe('API console checks', () => {
  it('shows what is wrong with the params under the editor and sends nothing', async () => {
    const page = await openDocs(stack);
    const cases = [
      ['namespace.create', '["ns", "3"]', ['quality: must be an integer']],
      ['namespace.create', '["ns"]', ['quality: required']],
      ['vectors.get', '["v1", "default", 1]', ['params: too many, vectors.get takes at most 2, got 3']],
      ['index.add', '[[{"id": "1"}], "default"]', ['docs[0].text: required']],
      [
        'kvs.get',
        '{"namespace": "default", "key": "k", "nmae": 1}',
        ['nmae: unknown parameter (kvs.get takes namespace, key)'],
      ],
      ['logs.get', '[{"limit": "20"}]', ['limit: must be an integer']],
      ['rerank', '["q", [{"id": 1, "text": "t"}], 2.5]', ['docs[0].id: must be a string', 'top_k: must be an integer']],
    ];
    for (const [method, params, expected] of cases) {
      const ui = await openConsole(page, method);
      await ui.editor.fill(params);
      // Ctrl+Enter sends through the same check as the button.
      if (method === 'kvs.get') await ui.editor.press('Control+Enter');
      else await ui.send.click();
      await ui.sendAsTyped.waitFor();
      assert.deepEqual(await problemsShown(ui), expected, `${method} ${params}`);
      assert.ok(await ui.feedback.isVisible(), `shown under the editor for ${method} ${params}`);
      assert.equal(await ui.editor.getAttribute('aria-invalid'), 'true');
      assert.ok(await ui.sendAnyway.isHidden(), 'no confirmation for params that do not fit');
      await ui.card.getByRole('button', { name: 'Try it' }).click();
    }
    const methods = new Set(cases.map(([method]) => method));
    assert.deepEqual(
      (await stack.daemon.calls()).filter((c) => methods.has(c.method)),
      [],
    );

    // Many faults: the first ten are listed, the rest counted.
    const add = await openConsole(page, 'index.add');
    await add.editor.fill(JSON.stringify([Array.from({ length: 12 }, (_, i) => ({ id: i }))]));
    await add.send.click();
    const shown = await problemsShown(add);
    assert.equal(shown.length, 11);
    assert.equal(shown[0], 'docs[0].text: required');
    assert.equal(shown.at(-1), 'and 14 more');

    // Params that fit clear the faults and go out.
    const get = await openConsole(page, 'vectors.get');
    await get.editor.fill('["v1", "default", 1]');
    await get.send.click();
    await get.sendAsTyped.waitFor();
    await get.editor.fill('["v1"]');
    await get.send.click();
    await get.time.waitFor();
    assert.equal(await get.editor.getAttribute('aria-invalid'), 'false');
    assert.ok(await get.sendAsTyped.isHidden());
    assert.equal(await get.feedback.textContent(), '');
    assert.deepEqual(
      (await stack.daemon.calls('vectors.get')).map((c) => c.params),
      [['v1']],
    );
  });

  it('"Send as typed" sends params that do not fit as they stand', async () => {
    const page = await openDocs(stack);
    const search = await openConsole(page, 'search');
    await search.editor.fill('["fox", "3"]');
    await search.send.click();
    await search.sendAsTyped.click();
    await search.time.waitFor();
    assert.deepEqual(
      (await stack.daemon.calls('search')).map((c) => c.params),
      [['fox', '3']],
    );
    assert.ok(await search.sendAsTyped.isHidden());

    // A write asks first; the user's choice holds through the confirmation.
    const create = await openConsole(page, 'namespace.create');
    await create.editor.fill('["typed-ns", "2"]');
    await create.send.click();
    await create.sendAsTyped.click();
    await create.sendAnyway.waitFor();
    assert.deepEqual(await stack.daemon.calls('namespace.create'), [], 'nothing sent before the confirmation');

    // An edit after "Send as typed" is checked again, confirmation or not.
    await create.editor.fill('["typed-ns", "two"]');
    await create.sendAnyway.click();
    await create.sendAsTyped.waitFor();
    assert.deepEqual(await problemsShown(create), ['quality: must be an integer']);
    assert.deepEqual(await stack.daemon.calls('namespace.create'), []);

    await create.sendAsTyped.click();
    await create.sendAnyway.click();
    await create.time.waitFor();
    assert.deepEqual(
      (await stack.daemon.calls('namespace.create')).map((c) => c.params),
      [['typed-ns', 'two']],
    );
    assert.ok(await create.sendAnyway.isHidden());
  });
});
