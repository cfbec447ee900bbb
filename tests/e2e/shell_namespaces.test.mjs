// Browser tests of namespace handling: the selector filled from the daemon (and what it shows
// when listing fails), and the create and delete dialogs with their messages.
import { describe, it, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, waitUntil } from './lib/stack.mjs';
import { selectorOptions, waitForNamespaces } from './shell_page.mjs';

// Pages stay open until the file ends: some tests hand them to later checks.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

function listing(...namespaces) {
  return { result: { namespaces } };
}

function namespaceState(page) {
  return page.evaluate(() => ({
    current: getNamespace(),
    stored: localStorage.getItem('velkembedder_namespace'),
    inputs: [...new Set([...document.querySelectorAll('input[name="namespace"]')].map((i) => i.value))],
    selected: document.getElementById('namespace-select').value,
    disabled: document.getElementById('namespace-select').disabled,
  }));
}

// The toasts on screen as [type class, text].
function toasts(page) {
  return page.$$eval('#toast-container .toast', (els) =>
    els.map((el) => [
      ['bg-success', 'bg-danger', 'bg-warning', 'bg-primary'].find((c) => el.classList.contains(c)),
      el.textContent.trim(),
    ]),
  );
}

describe('namespace selector', () => {
  it('lists namespaces as "name [Qn] (docs)" and keeps a listed current namespace', async () => {
    await stack.daemon.override(
      'namespace.list',
      listing(
        { name: 'default', quality: 2, doc_count: 1000 },
        { name: 'books', doc_count: 0 },
        { name: 'q0', quality: 0, doc_count: 7 },
      ),
    );
    const page = await openDashboard(stack, '#/search?ns=books');
    await waitForNamespaces(page);
    assert.deepEqual(await selectorOptions(page), [
      { value: 'default', text: 'default [Q2] (1000)', selected: false, disabled: false },
      { value: 'books', text: 'books [Q1] (0)', selected: true, disabled: false },
      { value: 'q0', text: 'q0 [Q1] (7)', selected: false, disabled: false },
    ]);
    assert.deepEqual(await namespaceState(page), {
      current: 'books',
      stored: 'books',
      inputs: ['books'],
      selected: 'books',
      disabled: false,
    });

    // Choosing by hand makes the namespace current everywhere.
    await page.selectOption('#namespace-select', 'q0');
    assert.deepEqual(await namespaceState(page), {
      current: 'q0',
      stored: 'q0',
      inputs: ['q0'],
      selected: 'q0',
      disabled: false,
    });
    await page.close();
  });

  it('switches to the first listed namespace when the current one is not listed', async () => {
    await stack.daemon.override('namespace.list', listing({ name: 'a', quality: 3, doc_count: 1 }));
    const page = await openDashboard(stack, '#/kvs?ns=prod');
    await waitForNamespaces(page);
    assert.deepEqual(await selectorOptions(page), [
      { value: 'a', text: 'a [Q3] (1)', selected: true, disabled: false },
    ]);
    assert.deepEqual(await namespaceState(page), {
      current: 'a',
      stored: 'a',
      inputs: ['a'],
      selected: 'a',
      disabled: false,
    });
    await page.close();
  });

  it('shows "(no namespaces)" for an empty list and keeps the current namespace', async () => {
    await stack.daemon.override('namespace.list', listing());
    const page = await openDashboard(stack, '#/search?ns=kept');
    await waitForNamespaces(page);
    assert.deepEqual(await selectorOptions(page), [
      { value: '', text: '(no namespaces)', selected: true, disabled: true },
    ]);
    const state = await namespaceState(page);
    assert.equal(state.current, 'kept');
    assert.equal(state.stored, 'kept');
    await page.close();
  });

  it('reports a failed listing in the selector, keeps the namespace, and recovers on the next load', async () => {
    const failures = [
      [{ error: { code: -32000, message: 'index locked' } }, 'Namespaces unavailable: index locked'],
      [
        { status: 502, contentType: 'text/html', body: 'Bad Gateway' },
        'Namespaces unavailable: Backend unavailable (HTTP 502): Bad Gateway',
      ],
      [{ result: { names: ['x'] } }, 'Namespaces unavailable: the answer holds no namespace list'],
    ];
    for (const [answer, text] of failures) {
      await stack.daemon.reset();
      await stack.daemon.override('namespace.list', answer);
      const page = await openDashboard(stack, '#/search?ns=mine', { clock: 'paused' });
      await waitForNamespaces(page);
      assert.deepEqual(await selectorOptions(page), [{ value: '', text, selected: true, disabled: true }]);
      const state = await namespaceState(page);
      assert.deepEqual([state.current, state.stored, state.disabled], ['mine', 'mine', true]);

      await stack.daemon.clearOverrides();
      await stack.daemon.override('namespace.list', listing({ name: 'mine', quality: 2, doc_count: 3 }));
      await page.clock.runFor(10000);
      await page.waitForFunction(() => !document.getElementById('namespace-select').disabled);
      assert.deepEqual(await selectorOptions(page), [
        { value: 'mine', text: 'mine [Q2] (3)', selected: true, disabled: false },
      ]);
      await page.close();
    }
  });

  it('asks for the list from the head, before the scripts have come, and only once', async () => {
    const page = await stack.newPage();
    // The head's library script is held back until the daemon has had the call: nothing after it
    // in the page has run by then.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await page.route('**/js/unpoly.min.js', async (route) => {
      await held;
      await route.continue();
    });
    const loading = page.goto(stack.url + '#/search');
    const early = await waitUntil(async () => (await stack.daemon.calls('namespace.list'))[0], {
      what: 'namespace.list while the head script is held back',
    });
    assert.equal(JSON.parse(early.body).id, 1);
    assert.equal(await page.evaluate(() => document.getElementById('namespace-select')), null);
    release();
    await loading;
    await waitForNamespaces(page);
    assert.equal((await selectorOptions(page)).length, (await stack.daemon.model()).namespaces.length);
    assert.equal((await stack.daemon.calls('namespace.list')).length, 1, 'the start-up listing took the early call');
    await page.close();
  });
});

describe('create dialog', () => {
  async function openCreate(page) {
    await page.click('#namespace-add-btn');
    await page.locator('#createNamespaceModal.show').waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'ns-name-input');
  }

  async function errorBox(page) {
    return page.evaluate(() => {
      const box = document.getElementById('ns-create-error');
      return box.classList.contains('d-none') ? null : box.textContent;
    });
  }

  it('refuses empty and invalid names before any call', async () => {
    const page = await openDashboard(stack, '#/search');
    await openCreate(page);
    const cases = [
      ['', 'Please enter a namespace name.'],
      ['   ', 'Please enter a namespace name.'],
      ['my ns', 'Invalid name. Use only alphanumeric, underscore, and hyphen.'],
      ['a/b', 'Invalid name. Use only alphanumeric, underscore, and hyphen.'],
      ['naïve', 'Invalid name. Use only alphanumeric, underscore, and hyphen.'],
    ];
    for (const [name, message] of cases) {
      await page.evaluate((v) => (document.getElementById('ns-name-input').value = v), name);
      await page.click('#ns-create-btn');
      assert.equal(await errorBox(page), message, JSON.stringify(name));
    }
    assert.deepEqual(await stack.daemon.calls('namespace.create'), []);

    // Reopening clears the name and the error, and starts at Q1 again.
    await page.selectOption('#ns-quality-select', '4');
    await page.click('#createNamespaceModal .btn-secondary');
    await page.locator('#createNamespaceModal').waitFor({ state: 'hidden' });
    await openCreate(page);
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('ns-name-input').value,
        document.getElementById('ns-quality-select').value,
      ]),
      ['', '1'],
    );
    assert.equal(await errorBox(page), null);
    await page.close();
  });

  it('creates with Enter, announces it, and makes the new namespace current, in the address too', async () => {
    const page = await openDashboard(stack, '#/embed');
    await waitForNamespaces(page);
    const historyBefore = await page.evaluate(() => history.length);
    await openCreate(page);
    await page.fill('#ns-name-input', '  fresh_ns-1  ');
    await page.selectOption('#ns-quality-select', '3');
    await page.press('#ns-name-input', 'Enter');

    await page.locator('#createNamespaceModal').waitFor({ state: 'hidden' });
    await page.waitForFunction(() => getNamespace() === 'fresh_ns-1');
    const [call] = await stack.daemon.calls('namespace.create');
    assert.deepEqual(call.params, ['fresh_ns-1', 3]);
    assert.deepEqual(await toasts(page), [['bg-success', 'Created namespace "fresh_ns-1" (Q3)']]);
    assert.equal(await page.inputValue('#namespace-select'), 'fresh_ns-1');
    assert.ok((await selectorOptions(page)).some((o) => o.text === 'fresh_ns-1 [Q3] (0)'));
    // The address names the new namespace in place of the old entry, so a reload keeps it.
    assert.equal(page.url(), stack.url + '#/embed?ns=fresh_ns-1');
    assert.equal(await page.evaluate(() => history.length), historyBefore);
    const button = await page.evaluate(() => [
      document.getElementById('ns-create-btn').disabled,
      document.getElementById('ns-create-btn').textContent,
    ]);
    assert.deepEqual(button, [false, 'Create']);
    await page.close();
  });

  it('keeps the dialog open with the reason when the name exists or the call fails', async () => {
    const page = await openDashboard(stack, '#/search');
    await openCreate(page);
    await stack.daemon.override('namespace.create', { result: { created: false } }, { times: 1 });
    await stack.daemon.override(
      'namespace.create',
      { delayMs: 300, error: { code: -32000, message: 'disk full' } },
      { times: 1 },
    );

    await page.fill('#ns-name-input', 'taken');
    await page.click('#ns-create-btn');
    await page.waitForFunction(() => !document.getElementById('ns-create-error').classList.contains('d-none'));
    assert.equal(await errorBox(page), 'Namespace "taken" already exists.');

    await page.click('#ns-create-btn');
    // While the call runs the button is busy.
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('ns-create-btn').disabled,
        document.getElementById('ns-create-btn').textContent,
      ]),
      [true, 'Creating...'],
    );
    await page.waitForFunction(() => !document.getElementById('ns-create-btn').disabled);
    assert.equal(await errorBox(page), 'Error: disk full');
    assert.ok(await page.locator('#createNamespaceModal.show').isVisible());
    assert.equal(await page.textContent('#ns-create-btn'), 'Create');
    assert.deepEqual(await toasts(page), []);
    await page.close();
  });
});

describe('delete dialog', () => {
  async function openDelete(page, ns) {
    await page.locator(`#namespace-select option[value="${ns}"]`).waitFor({ state: 'attached' });
    await page.selectOption('#namespace-select', ns);
    await page.click('#namespace-delete-btn');
    await page.locator('#deleteNamespaceModal.show').waitFor();
  }

  async function confirmDelete(page) {
    await page.click('#ns-delete-confirm-btn');
    await page.waitForFunction(() => !document.getElementById('ns-delete-confirm-btn').disabled);
  }

  beforeEach(async () => {
    await stack.daemon.override(
      'namespace.list',
      listing({ name: 'default', quality: 1, doc_count: 0 }, { name: 'old', quality: 2, doc_count: 5 }),
    );
  });

  it('refuses the default namespace with a warning and no dialog', async () => {
    const page = await openDashboard(stack, '#/search');
    await waitForNamespaces(page);
    await page.click('#namespace-delete-btn');
    await page.locator('#toast-container .toast').waitFor();
    assert.deepEqual(await toasts(page), [['bg-warning', 'Cannot delete the default namespace.']]);
    assert.equal(await page.locator('#deleteNamespaceModal.show').count(), 0);
    await page.close();
  });

  it('deletes after confirmation, reports the documents removed and falls back to default', async () => {
    const answers = [
      [{ result: { deleted: true, docs_removed: 5 } }, ['bg-success', 'Deleted namespace "old" (5 docs removed)']],
      // An answer without the count reports 0, not "undefined".
      [{ result: { deleted: true } }, ['bg-success', 'Deleted namespace "old" (0 docs removed)']],
    ];
    for (const [answer, toast] of answers) {
      await stack.daemon.override('namespace.delete', answer, { times: 1 });
      const page = await openDashboard(stack, '#/search');
      await openDelete(page, 'old');
      assert.equal(await page.textContent('#delete-ns-name'), '"old"');
      await confirmDelete(page);
      await page.locator('#deleteNamespaceModal').waitFor({ state: 'hidden' });
      assert.deepEqual(await toasts(page), [toast]);
      assert.equal(await page.evaluate(() => getNamespace()), 'default');
      await page.close();
    }
    assert.deepEqual(
      (await stack.daemon.calls('namespace.delete')).map((c) => c.params),
      [['old'], ['old']],
    );
  });

  it('warns when the namespace was not found', async () => {
    await stack.daemon.override('namespace.delete', { result: { deleted: false } });
    const page = await openDashboard(stack, '#/search');
    await openDelete(page, 'old');
    await confirmDelete(page);
    await page.locator('#deleteNamespaceModal').waitFor({ state: 'hidden' });
    assert.deepEqual(await toasts(page), [['bg-warning', 'Namespace "old" was not found.']]);
    assert.equal(await page.evaluate(() => getNamespace()), 'old');
    await page.close();
  });

  it('reports a failed call, keeps the dialog open, and does nothing on a second press', async () => {
    await stack.daemon.override('namespace.delete', { error: { code: -32000, message: 'busy' } });
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await openDelete(page, 'old');
    await confirmDelete(page);
    assert.deepEqual(await toasts(page), [['bg-danger', 'Error deleting namespace: busy']]);
    assert.ok(await page.locator('#deleteNamespaceModal.show').isVisible());
    assert.equal(await page.textContent('#ns-delete-confirm-btn'), 'Delete');

    // With the clock paused no poll runs, so any call would show as a new request id.
    const idBefore = await page.evaluate(() => requestId);
    await page.click('#ns-delete-confirm-btn');
    assert.equal(await page.evaluate(() => requestId), idBefore);
    assert.equal((await stack.daemon.calls('namespace.delete')).length, 1);
    await page.close();
  });
});

describe('toasts', () => {
  it('styles each type, stacks in the corner, and removes itself after its duration', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await page.evaluate(() => {
      showToast('saved', 'success', 1000);
      showToast('broken', 'error', 1000);
      showToast('careful', 'warning', 1000);
      showToast('note');
    });
    const shown = await page.$$eval('#toast-container .toast', (els) =>
      // Bootstrap's own state classes (fade, show, showing) are left out.
      els.map((el) => [
        [...el.classList].filter((c) => !['fade', 'show', 'showing', 'hide'].includes(c)).join(' '),
        el.querySelector('.toast-body i').className,
        el.textContent.trim(),
        el.getAttribute('role'),
      ]),
    );
    assert.deepEqual(shown, [
      ['toast align-items-center text-white bg-success border-0', 'bi bi-check-circle-fill me-2', 'saved', 'alert'],
      [
        'toast align-items-center text-white bg-danger border-0',
        'bi bi-exclamation-triangle-fill me-2',
        'broken',
        'alert',
      ],
      [
        'toast align-items-center text-white bg-warning text-dark border-0',
        'bi bi-exclamation-triangle-fill me-2',
        'careful',
        'alert',
      ],
      ['toast align-items-center text-white bg-primary border-0', 'bi bi-info-circle-fill me-2', 'note', 'alert'],
    ]);
    // The three short toasts go after 1 s (plus the fade); the default one stays for 4 s.
    await page.clock.runFor(1500);
    await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 1);
    await page.clock.runFor(3000);
    await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 0);
    await page.close();
  });
});
