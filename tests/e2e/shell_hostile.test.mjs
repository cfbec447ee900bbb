// Browser tests with hostile input for the page shell: markup in every string the daemon returns
// to the navigation bar, the status popover, the dialogs and the toasts is shown as text and never
// runs; a crafted mount prefix cannot inject markup into the page either.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  withStack,
  hostileString,
  hostileStrings,
  assertNotPwned,
  HOSTILE_VARIANTS,
  openDashboard,
} from './lib/stack.mjs';
import { selectorOptions, waitForNamespaces } from './shell_page.mjs';

describe('a hostile daemon', () => {
  // Pages stay open until the file ends: some tests hand them to later checks.
  const stack = withStack({ prefix: '/embedder', closePagesEach: false });

  it('namespace names become option texts and values, and the delete flow shows them as text', async () => {
    const names = hostileStrings('[ns]');
    await stack.daemon.override('namespace.list', {
      result: {
        namespaces: names.map((name, i) => ({
          name,
          quality: hostileString('[q]', i),
          doc_count: hostileString('[d]', i),
        })),
      },
    });
    await stack.daemon.override('namespace.delete', { result: { deleted: false } });
    const page = await openDashboard(stack, '#/search');
    await waitForNamespaces(page);
    const options = await selectorOptions(page);
    assert.deepEqual(
      options.map((o) => [o.value, o.text]),
      names.map((name, i) => [name, `${name} [Q${hostileString('[q]', i)}] (${hostileString('[d]', i)})`]),
    );
    // The first listed name became current; the hash carries it percent-encoded after a change.
    assert.equal(await page.evaluate(() => getNamespace()), names[0]);
    await page.selectOption('#namespace-select', names[1]);
    assert.equal(await page.evaluate(() => location.hash), '#/search?ns=' + encodeURIComponent(names[1]));

    await page.click('#namespace-delete-btn');
    await page.locator('#deleteNamespaceModal.show').waitFor();
    assert.equal(await page.textContent('#delete-ns-name'), `"${names[1]}"`);
    await page.click('#ns-delete-confirm-btn');
    await page.locator('#toast-container .toast').waitFor();
    assert.equal(
      (await page.textContent('#toast-container .toast-body')).trim(),
      `Namespace "${names[1]}" was not found.`,
    );
    await assertNotPwned(page);
    await page.close();
  });

  it('error messages land as text in the selector, the create dialog and the toasts', async () => {
    for (let variant = 0; variant < HOSTILE_VARIANTS.length; variant++) {
      const message = hostileString('[err]', variant);
      await stack.daemon.reset();
      await stack.daemon.override('namespace.list', { error: { code: -32000, message } });
      await stack.daemon.override('namespace.create', { error: { code: -32000, message } });
      const page = await openDashboard(stack, '#/search?ns=target');
      await waitForNamespaces(page);
      assert.deepEqual(
        (await selectorOptions(page)).map((o) => o.text),
        [`Namespaces unavailable: ${message}`],
      );

      await page.click('#namespace-add-btn');
      await page.locator('#createNamespaceModal.show').waitFor();
      await page.fill('#ns-name-input', 'valid');
      await page.click('#ns-create-btn');
      await page.waitForFunction(() => !document.getElementById('ns-create-error').classList.contains('d-none'));
      assert.equal(await page.textContent('#ns-create-error'), `Error: ${message}`);
      await page.click('#createNamespaceModal .btn-secondary');
      await page.locator('#createNamespaceModal').waitFor({ state: 'hidden' });

      await page.evaluate((m) => {
        showToast(m, m);
        renderPanelError('tab-search', m);
      }, message);
      // An unknown type is shown as information.
      const toast = page.locator('#toast-container .toast.bg-primary');
      assert.equal((await toast.textContent()).trim(), message);
      assert.equal(await page.textContent('#tab-search .alert-warning'), message);
      assert.equal(
        await page.evaluate((m) => escapeHtml(m), message),
        message
          .replace(/&/g, '&amp;')
          .replace(/</g, '&lt;')
          .replace(/>/g, '&gt;')
          .replace(/"/g, '&quot;')
          .replace(/'/g, '&#39;'),
      );
      await assertNotPwned(page);
      await page.close();
    }
  });

  it('the status popover shows hostile errors, details and extra values as text', async () => {
    const message = hostileString('[ping]', 0);
    const models = hostileString('[models]', 1);
    // The clock stands still, so only the checks started here call the daemon.
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    // The health answer itself is hostile too: service and version are shown in the popover.
    await page.route('**/health', (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ service: hostileString('[svc]', 2), version: hostileString('[ver]', 3) }),
      }),
    );
    await stack.daemon.override(
      'info',
      { result: { model_count: models, models_loaded: models, index_count: models } },
      { times: 2 },
    );
    await stack.daemon.override('info', { error: { code: -32000, message } });
    await page.evaluate(() => {
      window._connectionStatusState = undefined;
      window._connectionStatusPollNow();
    });
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    assert.equal(await page.textContent('#models-loaded'), `${models} models (${models})`);

    await page.evaluate(() => {
      window._connectionStatusState = undefined;
      window._connectionStatusPollNow();
    });
    await page.waitForFunction(() => window._connectionStatusState === 'backend-down');
    await page.click('#status-dot');
    // Bootstrap opens the popover from a timer.
    await page.clock.runFor(300);
    await page.locator('.popover-body').waitFor();
    const rows = await page.$$eval('.popover-body tr', (trs) =>
      trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
    );
    assert.deepEqual(rows, [
      ['✅ UI Server', `${hostileString('[svc]', 2)} v${hostileString('[ver]', 3)}`],
      ['❌ Backend', message],
      ['Models', models],
      ['Quality', models],
      ['Docs', models],
    ]);
    await assertNotPwned(page);
    await page.close();
  });
});

describe('a crafted mount prefix', () => {
  // Unescaped, this would end the head's script early and run the handler that follows.
  const prefix = '/R&D</script><svg/onload=window.__pwned=1>';
  const stack = withStack({ prefix });

  it('is written escaped into the head, injects nothing, and the page still reaches its server', async () => {
    const page = await openDashboard(stack, '');
    const head = await page.evaluate(() => ({
      basePath: BASE_PATH,
      baseHref: document.querySelector('base').getAttribute('href'),
      injected: document.querySelectorAll('svg[onload]').length,
      apiUrl: API_URL,
    }));
    assert.deepEqual(head, {
      basePath: '/R&amp;D&lt;/script&gt;&lt;svg/onload=window.__pwned=1&gt;/',
      baseHref: '/R&D</script><svg/onload=window.__pwned=1>/',
      injected: 0,
      apiUrl: '/R&D%3C/script%3E%3Csvg/onload=window.__pwned=1%3E',
    });
    // Health and RPC calls go under the real prefix: the dot turns green and namespaces load.
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    await waitForNamespaces(page);
    assert.equal(await page.evaluate(() => document.getElementById('namespace-select').disabled), false);
    assert.equal(new URL(page.url()).hash, '#/search');
    await assertNotPwned(page);
    assert.deepEqual(page.consoleErrors, []);
    await page.close();
  });
});
