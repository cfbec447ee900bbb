// Browser tests of the KVS tab: the key tree built from dot-separated names, the local prefix
// filter, when the daemon is asked, and how empty stores, failures and hostile names are shown.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  withStack,
  hostileString,
  hostileStrings,
  assertNotPwned,
  openDashboard,
  callCounts,
  waitForFinishedCalls,
} from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

// The tree as text: one entry per line, two spaces per level, "dir" for a branch and "key" for a
// key. Lines whose indent is not made of pairs of non-breaking spaces come out as "bad line".
// Without a tree, the area's text (a message line) is returned instead.
async function treeOutline(page) {
  return page.$eval('#kvs-content', (area) => {
    const tree = area.querySelector('.kvs-tree');
    if (!tree) return area.textContent.trim();
    return [...tree.children].map((line) => {
      const icon = line.querySelector('i');
      const kind = icon?.classList.contains('bi-key-fill')
        ? 'key'
        : icon?.classList.contains('bi-folder')
          ? 'dir'
          : '?';
      const parts = line.textContent.match(/^(\u00a0*) ([^]*)$/);
      if (!parts || parts[1].length % 2 !== 0) return `bad line ${JSON.stringify(line.textContent)}`;
      return `${'  '.repeat(parts[1].length / 2)}${kind} ${parts[2]}`;
    });
  });
}

// Waits until no load is showing its loading line.
async function settled(page) {
  await page.waitForFunction(() => !document.getElementById('kvs-content').textContent.includes('Loading KVS data...'));
}

function openKvs(hash = '#/kvs') {
  return openDashboard(stack, hash, { ready: settled });
}

// Answers the next kvs.list with `keys` and reloads through the refresh button.
async function showKeys(page, keys) {
  await stack.daemon.override('kvs.list', { result: { keys } }, { times: 1 });
  await page.click('#kvs-refresh-btn');
  await settled(page);
  return treeOutline(page);
}

async function filterBy(page, text) {
  await page.fill('#kvs-prefix-search', text);
  return treeOutline(page);
}

async function waitForNamespaceOptions(page) {
  await page.waitForFunction(() => document.querySelectorAll('#namespace-select option').length > 1);
}

describe('KVS tree', () => {
  it("lists the current namespace's keys as branches and keys, drawn as the pane shows them", async () => {
    const page = await openKvs();
    const calls = await stack.daemon.calls('kvs.list');
    assert.equal(calls.length, 1);
    assert.match(calls[0].body, /"params":\{"namespace":"default"\}/);

    assert.deepEqual(await treeOutline(page), [
      'dir config',
      '  key cache',
      '  dir db',
      '    key host',
      '    key port',
      'dir feature_flags',
      '  key rerank',
      'dir users',
      '  dir alice',
      '    key email',
      '  dir bob',
      '    key email',
    ]);
    const looks = await page.$eval('#kvs-content .kvs-tree', (tree) => {
      const style = getComputedStyle(tree);
      const describe = (line) => ({
        icon: line.querySelector('i').className,
        iconSize: line.querySelector('i').style.fontSize,
        label: `${line.lastElementChild.tagName} ${line.lastElementChild.className}`,
      });
      return {
        block: tree.className,
        monospace: /monospace/.test(style.fontFamily),
        lineHeight: tree.style.lineHeight,
        branch: describe(tree.children[0]),
        key: describe(tree.children[1]),
      };
    });
    assert.deepEqual(looks, {
      block: 'kvs-tree small',
      monospace: true,
      lineHeight: '1.6',
      branch: { icon: 'bi bi-folder text-warning', iconSize: '0.75rem', label: 'STRONG text-warning' },
      key: { icon: 'bi bi-key-fill text-info', iconSize: '0.75rem', label: 'SPAN text-success' },
    });
  });

  it('builds the tree from any key list: character-code order, keys that are also branches, odd names', async () => {
    const page = await openKvs();
    const cases = [
      { keys: ['a.b.c', 'a.b.d', 'e'], tree: ['dir a', '  dir b', '    key c', '    key d', 'key e'] },
      { keys: ['b', 'a.x'], tree: ['dir a', '  key x', 'key b'] },
      { keys: ['b', '2', 'a', '10', 'B'], tree: ['key 10', 'key 2', 'key B', 'key a', 'key b'] },
      // A name that is a key and the beginning of other keys shows as both, whatever the order.
      { keys: ['a', 'a.b'], tree: ['key a', 'dir a', '  key b'] },
      { keys: ['a.b.c', 'a.b', 'a'], tree: ['key a', 'dir a', '  key b', '  dir b', '    key c'] },
      // Names that plain script objects treat specially, empty segments and repeats.
      {
        keys: ['__proto__.x', 'constructor', 'toString.y', 'a..b', '__value', 'x', 'x'],
        tree: [
          'dir __proto__',
          '  key x',
          'key __value',
          'dir a',
          '  dir ',
          '    key b',
          'key constructor',
          'dir toString',
          '  key y',
          'key x',
        ],
      },
    ];
    for (const { keys, tree } of cases) {
      assert.deepEqual(await showKeys(page, keys), tree, `keys ${JSON.stringify(keys)}`);
    }
  });
});

describe('KVS prefix filter', () => {
  it('narrows the tree locally, keeping the branches above matches, and survives a reload', async () => {
    const page = await openKvs();
    const keys = ['a.b.c', 'a.b.d', 'e', 'config', 'config.database.host', 'config.database.port', 'config.name'];
    const full = await showKeys(page, keys);
    assert.deepEqual(full, [
      'dir a',
      '  dir b',
      '    key c',
      '    key d',
      'key config',
      'dir config',
      '  dir database',
      '    key host',
      '    key port',
      '  key name',
      'key e',
    ]);
    const loads = (await stack.daemon.calls('kvs.list')).length;

    const cases = [
      ['a', ['dir a', '  dir b', '    key c', '    key d']],
      ['config.d', ['dir config', '  dir database', '    key host', '    key port']],
      ['config.database.p', ['dir config', '  dir database', '    key port']],
      ['config', ['key config', 'dir config', '  dir database', '    key host', '    key port', '  key name']],
      ['e', ['key e']],
      ['A', 'No matches'],
      ['config.database.host.x', 'No matches'],
      ['', full],
    ];
    for (const [filter, expected] of cases) {
      assert.deepEqual(await filterBy(page, filter), expected, `filter ${JSON.stringify(filter)}`);
    }
    assert.equal((await stack.daemon.calls('kvs.list')).length, loads, 'filtering asks the daemon nothing');

    await page.fill('#kvs-prefix-search', 'a.b.d');
    assert.deepEqual(await showKeys(page, keys), ['dir a', '  dir b', '    key d'], 'a reload keeps the filter');
  });
});

describe('KVS empty store and failures', () => {
  it('names the namespace when the store is empty; filtering then says there is no data', async () => {
    const cases = [
      { hash: '#/kvs?ns=notes', answer: null, ns: 'notes' },
      { hash: '#/kvs', answer: { result: {} }, ns: 'default' },
      { hash: '#/kvs', answer: { result: { keys: [] } }, ns: 'default' },
    ];
    for (const { hash, answer, ns } of cases) {
      await stack.daemon.clearOverrides();
      if (answer) await stack.daemon.override('kvs.list', answer);
      const page = await openKvs(hash);
      assert.equal(await treeOutline(page), `No data in KVS for namespace "${ns}"`, hash);
      assert.equal(await page.textContent('#kvs-content strong'), ns);
      assert.deepEqual((await stack.daemon.calls('kvs.list')).at(-1).params, { namespace: ns });
      assert.equal(await filterBy(page, 'x'), 'No data in KVS');
      await page.close();
    }
  });

  it('shows a failed load in red and keeps the previous tree for the filter', async () => {
    const page = await openKvs();
    await showKeys(page, ['a.b', 'e']);
    await stack.daemon.override('kvs.list', { error: { code: -32000, message: 'store <b>offline</b>' } }, { times: 1 });
    await page.click('#kvs-refresh-btn');
    await settled(page);
    assert.equal(await treeOutline(page), 'Error loading KVS: store <b>offline</b>');
    assert.equal(await page.getAttribute('#kvs-content > div', 'class'), 'text-danger small');
    assert.ok(
      page.consoleErrors.some((line) => line.startsWith('[KVS] Error loading:')),
      page.consoleErrors.join('\n'),
    );

    assert.deepEqual(await filterBy(page, 'a'), ['dir a', '  key b']);
  });
});

describe('KVS loading triggers', () => {
  it('loads each time the tab is shown or refreshed, and on a namespace change only while shown', async () => {
    const page = await openDashboard(stack, '#/search', {
      clock: 'running',
      count: ['KVSManager.loadKVS'],
      ready: waitForNamespaceOptions,
    });
    const loads = async () => (await stack.daemon.calls('kvs.list')).map((call) => call.params.namespace);
    assert.deepEqual(await loads(), [], 'nothing is loaded before the tab is shown');

    await page.click('#tab-btn-kvs');
    await settled(page);
    await page.click('#tab-btn-search');
    await page.click('#tab-btn-kvs');
    await settled(page);
    await page.click('#kvs-refresh-btn');
    await settled(page);
    assert.deepEqual(await loads(), ['default', 'default', 'default']);

    await page.click('#tab-btn-embed');
    await page.selectOption('#namespace-select', 'notes');
    // Past the moment a load after a namespace change would start.
    await page.clock.runFor(1000);
    assert.equal(
      (await callCounts(page, 'KVSManager.loadKVS')).started,
      3,
      'a namespace change on another tab loads nothing',
    );
    await page.click('#tab-btn-kvs');
    await settled(page);
    assert.deepEqual((await loads()).slice(3), ['notes']);

    await page.selectOption('#namespace-select', 'default');
    await page.waitForFunction(() => document.querySelector('#kvs-content .kvs-tree'));
    assert.deepEqual((await loads()).slice(4), ['default']);
  });

  it('opened on a URL that names a namespace, lists that namespace', async () => {
    const page = await openKvs('#/kvs?ns=notes');
    assert.deepEqual(
      (await stack.daemon.calls('kvs.list')).map((call) => call.params),
      [{ namespace: 'notes' }],
    );
    assert.equal(await treeOutline(page), 'No data in KVS for namespace "notes"');
  });

  it('ignores a late answer for a namespace that is no longer selected', async () => {
    await stack.daemon.override('kvs.list', { delayMs: 1500, result: { keys: ['stale.key'] } }, { times: 1 });
    const page = await openDashboard(stack, '#/kvs', { count: ['KVSManager.loadKVS'], ready: waitForNamespaceOptions });
    await page.selectOption('#namespace-select', 'notes');
    await page.waitForFunction(() => document.getElementById('kvs-content').textContent.includes('"notes"'));

    // Both loads handled: the late one for "default" too.
    const loads = await waitForFinishedCalls(page, 'KVSManager.loadKVS', 2);
    assert.deepEqual(loads, { started: 2, finished: 2 });
    assert.deepEqual(
      (await stack.daemon.calls('kvs.list')).map((call) => call.params.namespace),
      ['default', 'notes'],
    );
    assert.equal(await treeOutline(page), 'No data in KVS for namespace "notes"');
  });
});

describe('KVS with a hostile daemon', () => {
  it('shows markup in keys, namespaces and messages as text and runs none of it', async () => {
    const keys = hostileStrings('-key').flatMap((h) => [h, `grp.${h}.leaf`]);
    await stack.daemon.override('kvs.list', { result: { keys } }, { times: 1 });
    const page = await openKvs();
    // The markup's own dots split it into segments, which are shown as text all the same.
    const outline = await treeOutline(page);
    for (const line of [
      'dir <script>window',
      '  key __pwned=1</script>-key',
      '  dir <script>window',
      '    dir __pwned=1</script>-key',
    ]) {
      assert.ok(outline.includes(line), `${line} in ${JSON.stringify(outline)}`);
    }
    await filterBy(page, 'grp.<');
    await assertNotPwned(page);

    const ns = hostileString('-ns', 1);
    await stack.daemon.override('kvs.list', { result: { keys: [] } }, { times: 1 });
    const nsPage = await openKvs(`#/kvs?ns=${encodeURIComponent(ns)}`);
    assert.equal(await nsPage.textContent('#kvs-content strong'), ns);

    await stack.daemon.override(
      'kvs.list',
      { error: { code: -32000, message: hostileString('-err', 3) } },
      { times: 1 },
    );
    await nsPage.click('#kvs-refresh-btn');
    await settled(nsPage);
    assert.equal(await treeOutline(nsPage), `Error loading KVS: ${hostileString('-err', 3)}`);
    await assertNotPwned(nsPage);
    await assertNotPwned(page);
  });
});
