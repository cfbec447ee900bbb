// Browser tests of relevance marks and the Judgments panel: marks written to the judged
// namespace's key-value store and shown again in another view and another tab, no mark lost
// whatever two pages or two clicks do at the same moment, a refused write that leaves every mark
// as it was and says why, stored values that are not the page's skipped with a note and never
// turned into markup, and the panel's rows, changes, query set and download, read once per
// namespace and drawn a page at a time.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { loadPageScript } from '../page/page-scripts.mjs';
import { QUERY, RANKED_MODEL } from './quality_page.mjs';
import {
  assertNotPwned,
  hostileString,
  openDashboard,
  seedLocalStorage,
  tabShown,
  waitUntil,
  withStack,
} from './lib/stack.mjs';
import { beforeCall, holdAnswers } from './lib/rpc-holds.mjs';

const stack = withStack({ prefix: '/embedder' });
const Judgments = loadPageScript('lib/judgments.js')('Judgments');
const KEY = Judgments.keyFor(QUERY);
const ON_ALPHA = { storage: { velkembedder_namespace: 'alpha' } };

// The alpha namespace of the ranked model with `kv` as its store, and others with theirs.
function modelWithStore(kv, others = {}) {
  const stores = { ...others, alpha: kv };
  return {
    namespaces: RANKED_MODEL.namespaces.map((ns) => (stores[ns.name] ? { ...ns, kv: stores[ns.name] } : ns)),
  };
}

async function storeOf(name = 'alpha') {
  return (await stack.daemon.model()).namespaces.find((ns) => ns.name === name).kv;
}

const stored = (query, grades, updated = '2026-12-01T10:00:00.000Z') => ({ query, grades, updated });

// The grades `kv` holds for `query`, read as the README's layout says: the query's one-value
// records oldest first, then its marks (keys that sort by the time of their write, a null grade a
// removal) over them.
function storedGrades(kv, query) {
  const key = Judgments.keyFor(query);
  const values = Object.entries(kv)
    .filter(([name]) => name === key || name.startsWith(`${key}.`))
    .sort(([x], [y]) => (x < y ? -1 : 1))
    .map(([, value]) => value);
  const grades = new Map();
  values
    .filter((value) => value?.grades)
    .sort((x, y) => Date.parse(x.updated) - Date.parse(y.updated))
    .forEach((value) => Object.entries(value.grades).forEach(([id, grade]) => grades.set(id, grade)));
  values
    .filter((value) => typeof value === 'object' && Object.hasOwn(value, 'grade'))
    .forEach((value) => (value.grade === null ? grades.delete(value.id) : grades.set(value.id, value.grade)));
  return Object.fromEntries(grades);
}

// A mark as an earlier write of the page left it.
const storedMark = (query, id, grade, updated = '2026-01-01T00:00:00.000Z') => [
  Judgments.markKey(query, id, updated, '0000'),
  Judgments.markValue(query, id, grade, updated),
];

async function search(page, query) {
  await page.fill('#search-query', query);
  await page.click('#search-form button[type="submit"]');
  await page.locator('#search-results .relevance-marks').first().waitFor();
}

function marks(scope, id) {
  return scope.getByRole('group', { name: `Relevance of ${id}`, exact: true });
}

// The label of the pressed button of every group in `scope`, by id ("" for no mark).
async function pressedMarks(scope) {
  return scope
    .locator('.relevance-marks')
    .evaluateAll((groups) =>
      Object.fromEntries(
        groups.map((group) => [
          group.getAttribute('aria-label').replace('Relevance of ', ''),
          group.querySelector('[aria-pressed="true"]')?.textContent ?? '',
        ]),
      ),
    );
}

async function waitForMarks(scope, expected) {
  await waitUntil(async () => JSON.stringify(await pressedMarks(scope)) === JSON.stringify(expected), {
    what: `marks ${JSON.stringify(expected)}`,
  }).catch(async (error) => {
    assert.deepEqual(await pressedMarks(scope), expected, error.message);
  });
}

async function openPanel(page) {
  await page.goto(`${stack.url}#/evaluate`);
  await tabShown('evaluate')(page);
  await page
    .locator('#evaluate-judgments-status')
    .filter({ hasText: /judged queries in|Judgments not read/ })
    .waitFor();
}

describe('Relevance marks', () => {
  it('stores marks by query and id, shows them again in Compare, Evaluate and another tab', async () => {
    await stack.daemon.setModel(modelWithStore({}));
    const page = await openDashboard(stack, '#/search', { ...ON_ALPHA, ready: tabShown('search') });
    await search(page, `  ${QUERY.replaceAll(' ', '   ')} `);
    const results = page.locator('#search-results');
    await waitForMarks(results, { p: '', q: '', r: '', s: '', t: '' });

    await marks(results, 'q').getByRole('button', { name: 'Relevant', exact: true }).click();
    // Keyboard: Tab to the next button, Space presses it.
    await marks(results, 'p').getByRole('button', { name: 'Relevant', exact: true }).focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await marks(results, 't').getByRole('button', { name: 'Not relevant' }).click();
    await waitForMarks(results, { p: 'Highly relevant', q: 'Relevant', r: '', s: '', t: 'Not relevant' });
    // The pressed button again removes the mark.
    await marks(results, 't').getByRole('button', { name: 'Not relevant' }).click();
    await waitForMarks(results, { p: 'Highly relevant', q: 'Relevant', r: '', s: '', t: '' });
    // One key per id, the query as normalised; the removed mark's key is gone.
    const store = await storeOf();
    const idOf = (key) => Judgments.keyKind(key)?.markPrefix;
    assert.deepEqual(
      Object.keys(store).map(idOf).sort(),
      [Judgments.markPrefix(QUERY, 'p'), Judgments.markPrefix(QUERY, 'q')].sort(),
    );
    const [qKey] = Object.keys(store).filter((key) => idOf(key) === Judgments.markPrefix(QUERY, 'q'));
    const { updated, ...mark } = store[qKey];
    assert.deepEqual(mark, { query: QUERY, id: 'q', grade: 1 });
    assert.equal(Judgments.timeOfVersion(Judgments.keyKind(qKey).version), updated);
    assert.deepEqual(Object.keys(await storeOf('beta')), []);

    // Compare: the alpha column shows them, the beta column (another namespace) does not.
    const address = `#/compare?q=${QUERY.replaceAll(' ', '+')}&k=10&a=alpha&ra=0&b=beta&rb=1`;
    await page.goto(`${stack.url}${address}`);
    await page.getByText('Press Compare to run this comparison.').waitFor();
    await page.click('#compare-form button[type="submit"]');
    const columns = page.locator('#compare-results .compare-hits');
    await columns.nth(1).locator('.relevance-marks').first().waitFor();
    await waitForMarks(columns.nth(0), { p: 'Highly relevant', q: 'Relevant', r: '', s: '', t: '' });
    await waitForMarks(columns.nth(1), { r: '', p: '', u: '', q: '', s: '' });

    // A second tab marks the same query; both writes are kept, the later one wins for its id.
    const other = await openDashboard(stack, address, ON_ALPHA);
    const otherAlpha = other.locator('#compare-results .compare-hits').nth(0);
    await waitForMarks(otherAlpha, { p: 'Highly relevant', q: 'Relevant', r: '', s: '', t: '' });
    await marks(otherAlpha, 'p').getByRole('button', { name: 'Not relevant' }).click();
    await waitForMarks(otherAlpha, { p: 'Not relevant', q: 'Relevant', r: '', s: '', t: '' });
    await marks(columns.nth(0), 'r').getByRole('button', { name: 'Relevant', exact: true }).click();
    // After its own write the first tab reads the query's other marks again, so it shows the
    // other tab's p; the beta column, another namespace, follows none of them.
    await waitForMarks(columns.nth(0), { p: 'Not relevant', q: 'Relevant', r: 'Relevant', s: '', t: '' });
    await waitForMarks(columns.nth(1), { r: '', p: '', u: '', q: '', s: '' });
    await waitUntil(async () => Object.keys(storedGrades(await storeOf(), QUERY)).length === 3, {
      what: 'three grades',
    });
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { q: 1, p: 0, r: 1 });

    // Evaluate's per-query hits of the alpha setup, drawn afresh, show the store.
    await openPanel(page);
    await page.locator('#evaluate-namespace-list input[value="alpha"]').waitFor();
    await page.fill('#evaluate-query-set', JSON.stringify({ query: QUERY, relevant: ['q'] }));
    await page.click('#evaluate-form button[type="submit"]');
    await page.locator('#evaluate-results details summary').first().click();
    const hits = page.locator('#evaluate-results .evaluate-hits').first();
    await waitForMarks(hits, { p: 'Not relevant', q: 'Relevant', r: 'Relevant', s: '', t: '' });
  });

  it('leaves every mark as it was and says why when the store refuses a write, shows one stored once it is', async () => {
    await stack.daemon.setModel(modelWithStore({ [KEY]: stored(QUERY, { p: 2 }) }));
    const page = await openDashboard(stack, '#/search', { ...ON_ALPHA, ready: tabShown('search') });
    await search(page, QUERY);
    const results = page.locator('#search-results');
    await waitForMarks(results, { p: 'Highly relevant', q: '', r: '', s: '', t: '' });

    for (const [method, press] of [
      ['kvs.set', ['q', 'Relevant']],
      ['kvs.delete', ['p', 'Highly relevant']],
      ['kvs.get', ['r', 'Not relevant']],
    ]) {
      stack.daemon.override(method, { error: { code: -32000, message: `${method} refused: store is read-only` } });
      const group = marks(results, press[0]);
      await group.getByRole('button', { name: press[1], exact: true }).click();
      await group
        .getByRole('alert')
        .filter({ hasText: `Mark not saved: ${method} refused` })
        .waitFor();
      await waitForMarks(results, { p: 'Highly relevant', q: '', r: '', s: '', t: '' });
      assert.deepEqual(storedGrades(await storeOf(), QUERY), { p: 2 }, method);
      stack.daemon.clearOverrides();
    }
    // Once the store takes writes again the same press is saved and the error goes.
    const group = marks(results, 'q');
    await group.getByRole('button', { name: 'Relevant', exact: true }).click();
    await waitForMarks(results, { p: 'Highly relevant', q: 'Relevant', r: '', s: '', t: '' });
    assert.equal(await group.getByRole('alert').count(), 0);
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { p: 2, q: 1 });
    // A new grade that is stored shows as stored, though the key it replaces could not be deleted:
    // the later key wins over it.
    stack.daemon.override('kvs.delete', { error: { code: -32000, message: 'kvs.delete refused' } });
    await group.getByRole('button', { name: 'Highly relevant' }).click();
    await waitForMarks(results, { p: 'Highly relevant', q: 'Highly relevant', r: '', s: '', t: '' });
    assert.equal(await group.getByRole('alert').count(), 0);
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { p: 2, q: 2 });
  });

  it('skips stored values that are not judgments with a note naming the key, as text', async () => {
    const markup = hostileString('judgment');
    const hostileQuery = `${QUERY} ${markup}`;
    const [markOfR] = storedMark(QUERY, 'r', 1);
    const kv = {
      [KEY]: markup,
      [markOfR]: markup,
      [Judgments.keyFor(hostileQuery)]: stored(hostileQuery, { [markup]: 1 }),
      [`_judgments.${markup}`]: stored('x', { a: 1 }),
      [Judgments.keyFor('graded')]: stored('graded', { a: 5 }),
    };
    await stack.daemon.setModel(modelWithStore(kv));
    const page = await openDashboard(stack, '#/search', { ...ON_ALPHA, ready: tabShown('search') });
    await search(page, QUERY);
    const results = page.locator('#search-results');
    await waitForMarks(results, { p: '', q: '', r: '', s: '', t: '' });
    const notes = [`Skipped ${KEY}: not a JSON object`, `Skipped ${markOfR}: not a JSON object`].sort();
    await results.getByText(notes.join(' '), { exact: true }).waitFor();
    assert.equal(await results.locator('.relevance-status').count(), 1);
    // Marks of r and q go under keys of their own: the values that are not the page's stay.
    await marks(results, 'r').getByRole('button', { name: 'Relevant', exact: true }).click();
    await marks(results, 'q').getByRole('button', { name: 'Relevant', exact: true }).click();
    await waitForMarks(results, { p: '', q: 'Relevant', r: 'Relevant', s: '', t: '' });
    assert.equal((await storeOf())[markOfR], markup);
    assert.equal((await storeOf())[KEY], markup);
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { q: 1, r: 1 });

    // The panel reads the latest mark of each id: r's value that is not the page's is no more.
    await openPanel(page);
    assert.deepEqual(
      await page.locator('#evaluate-judgments-notes li').allTextContents(),
      [
        `Skipped ${Judgments.keyFor('graded')}: the grade of a is not 0, 1 or 2`,
        `Skipped ${KEY}: not a JSON object`,
        `Skipped _judgments.${markup}: not a judgment key`,
      ].sort(),
    );
    const row = page.locator(`.judgment-row[data-key="${Judgments.keyFor(hostileQuery)}"]`);
    await row.locator('summary').click();
    assert.equal(await row.locator('.judgment-query').textContent(), hostileQuery);
    assert.equal(await row.locator('.judgment-grades tbody th').textContent(), markup);
    await assertNotPwned(page);
  });
});

describe('Marks made at the same moment', () => {
  const reads = (call) => call.method === 'kvs.list' || call.method === 'kvs.get';

  async function searchedPage() {
    const page = await openDashboard(stack, '#/search', { ...ON_ALPHA, ready: tabShown('search') });
    await search(page, QUERY);
    return page;
  }

  it('keeps the marks of two pages whose reads of the store are held until both have clicked', async () => {
    // The query's grades start in the one-value layout of earlier pages, which both writes move.
    await stack.daemon.setModel(modelWithStore({ [KEY]: stored(QUERY, { s: 1 }) }));
    const pages = [await searchedPage(), await searchedPage()];
    for (const page of pages)
      await waitForMarks(page.locator('#search-results'), { p: '', q: '', r: '', s: 'Relevant', t: '' });
    const holds = await Promise.all(pages.map((page) => holdAnswers(page, reads)));
    await marks(pages[0].locator('#search-results'), 'p')
      .getByRole('button', { name: 'Relevant', exact: true })
      .click();
    await marks(pages[1].locator('#search-results'), 'q').getByRole('button', { name: 'Highly relevant' }).click();
    await Promise.all(holds.map((hold) => hold.waitFor(1)));
    holds.forEach((hold) => hold.release());
    // Each page shows its own mark once stored; the other's shows at the next read.
    for (const [page, id, label] of [
      [pages[0], 'p', 'Relevant'],
      [pages[1], 'q', 'Highly relevant'],
    ]) {
      await marks(page.locator('#search-results'), id)
        .getByRole('button', { name: label, exact: true, pressed: true })
        .waitFor();
    }
    const store = await storeOf();
    assert.deepEqual(storedGrades(store, QUERY), { p: 1, q: 2, s: 1 });
    assert.equal(Object.hasOwn(store, KEY), false, 'the one-value record is moved');
    const third = await searchedPage();
    await waitForMarks(third.locator('#search-results'), {
      p: 'Relevant',
      q: 'Highly relevant',
      r: '',
      s: 'Relevant',
      t: '',
    });
  });

  it('keeps two marks clicked without waiting while the store answers slowly', async () => {
    await stack.daemon.setModel(modelWithStore({}));
    const page = await searchedPage();
    const results = page.locator('#search-results');
    await waitForMarks(results, { p: '', q: '', r: '', s: '', t: '' });
    await stack.daemon.override('kvs.set', { delayMs: 500 }, { times: 1 });
    await marks(results, 'p').getByRole('button', { name: 'Relevant', exact: true }).click();
    await marks(results, 'q').getByRole('button', { name: 'Not relevant' }).click();
    await waitForMarks(results, { p: 'Relevant', q: 'Not relevant', r: '', s: '', t: '' });
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { p: 1, q: 0 });
  });

  it('shows a mark made while the first read of the list was on its way', async () => {
    await stack.daemon.setModel(modelWithStore({}));
    const page = await openDashboard(stack, '#/search', { ...ON_ALPHA, ready: tabShown('search') });
    // The list's read answers "no marks", but that answer reaches the page only after the click.
    const hold = await holdAnswers(page, (call) => call.method === 'kvs.list', { times: 1 });
    await search(page, QUERY);
    await hold.waitFor(1);
    const results = page.locator('#search-results');
    await marks(results, 'q').getByRole('button', { name: 'Relevant', exact: true }).click();
    await waitForMarks(results, { p: '', q: 'Relevant', r: '', s: '', t: '' });
    hold.release();
    // A group is busy until every read of its marks is in: then the stale answer has been seen.
    await page.waitForFunction(() => !document.querySelector('#search-results .relevance-marks[aria-busy="true"]'));
    await waitForMarks(results, { p: '', q: 'Relevant', r: '', s: '', t: '' });
    assert.deepEqual(storedGrades(await storeOf(), QUERY), { q: 1 });
  });

  it('moves the one-value record without losing a mark an older page writes into it meanwhile', async () => {
    await stack.daemon.setModel(modelWithStore({ [KEY]: stored(QUERY, { s: 1 }) }));
    const page = await searchedPage();
    const results = page.locator('#search-results');
    await waitForMarks(results, { p: '', q: '', r: '', s: 'Relevant', t: '' });
    // An older page writes the whole value again, with t, just as this page copies it away.
    let written = false;
    await beforeCall(
      page,
      (call) => call.method === 'kvs.set' && call.params.key.includes('.moved.') && !written,
      async () => {
        written = true;
        const kv = await storeOf();
        kv[KEY] = stored(QUERY, { s: 1, t: 2 }, '2026-12-02T10:00:00.000Z');
        await stack.daemon.setModel(modelWithStore(kv));
      },
    );
    await marks(results, 'p').getByRole('button', { name: 'Relevant', exact: true }).click();
    await waitForMarks(results, { p: 'Relevant', q: '', r: '', s: 'Relevant', t: 'Highly relevant' });
    const store = await storeOf();
    assert.equal(written, true);
    assert.equal(Object.hasOwn(store, KEY), false);
    assert.deepEqual(storedGrades(store, QUERY), { p: 1, s: 1, t: 2 });
  });
});

describe('Judgments panel', () => {
  it('lists judged queries latest first, changes and removes grades, fills the query set and downloads', async () => {
    const kv = {
      [Judgments.keyFor('older query')]: stored('older query', { a: 1, b: 0 }, '2026-12-01T10:00:00.000Z'),
      [Judgments.keyFor('newer query')]: stored('newer query', { c: 2 }, '2026-12-03T10:00:00.000Z'),
      [Judgments.keyFor('nothing relevant')]: stored('nothing relevant', { d: 0 }, '2026-12-02T10:00:00.000Z'),
      'config.other': 'kept',
    };
    await stack.daemon.setModel(modelWithStore(kv));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await page.locator('#evaluate-judgments-status').filter({ hasText: '3 judged queries in alpha' }).waitFor();
    const rows = page.locator('#evaluate-judgments-rows > .judgment-row');
    assert.deepEqual(await rows.locator('.judgment-query').allTextContents(), [
      'newer query',
      'nothing relevant',
      'older query',
    ]);
    assert.deepEqual(await rows.locator('.judgment-count').allTextContents(), ['1 judged', '1 judged', '2 judged']);
    assert.equal(await rows.nth(2).locator('time').getAttribute('datetime'), '2026-12-01T10:00:00.000Z');

    // The older query opened: its ids, a grade changed and one removed, each written to the store.
    const older = rows.nth(2);
    await older.locator('summary').click();
    assert.deepEqual(await older.locator('tbody th').allTextContents(), ['a', 'b']);
    await older.getByRole('combobox', { name: 'Grade of b' }).selectOption({ label: 'Highly relevant' });
    await waitUntil(async () => storedGrades(await storeOf(), 'older query').b === 2, {
      what: 'b graded 2',
    });
    await older.getByRole('button', { name: 'Remove a' }).click();
    await older.locator('tbody tr[data-id="a"]').waitFor({ state: 'detached' });
    assert.deepEqual(storedGrades(await storeOf(), 'older query'), { b: 2 });
    // The changed query moves up on the next read.
    await older.locator('.judgment-count').filter({ hasText: '1 judged' }).waitFor();
    // A refused change puts the grade back and says why.
    stack.daemon.override('kvs.set', { error: { code: -32000, message: 'full' } }, { times: 1 });
    const grade = older.getByRole('combobox', { name: 'Grade of b' });
    await grade.selectOption({ label: 'Relevant' });
    await older.getByRole('alert').filter({ hasText: 'Not saved: full' }).waitFor();
    assert.equal(await grade.inputValue(), '2');
    // Removing the last id removes the query's row, its key of the earlier layout, and its grades.
    const newer = rows.nth(0);
    await newer.locator('summary').click();
    await newer.getByRole('button', { name: 'Remove c' }).click();
    await page.locator('#evaluate-judgments-status').filter({ hasText: '2 judged queries in alpha' }).waitFor();
    assert.equal(await rows.count(), 2);
    assert.equal(Object.hasOwn(await storeOf(), Judgments.keyFor('newer query')), false);
    assert.deepEqual(storedGrades(await storeOf(), 'newer query'), {});
    assert.equal((await storeOf())['config.other'], 'kept');

    // The judged set: what Evaluate reads, the query with nothing relevant left out.
    const expected = `${JSON.stringify({ query: 'older query', relevant: { b: 2 } })}\n`;
    await page.getByRole('button', { name: 'Use as query set' }).click();
    await page.locator('#evaluate-judgments-status').filter({ hasText: 'put in the query set' }).waitFor();
    assert.equal(await page.inputValue('#evaluate-query-set'), expected);
    assert.match(await page.textContent('#evaluate-judgments-status'), /1 judged queries put in the query set; 1 with/);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Download judged set' }).click(),
    ]);
    assert.equal(download.suggestedFilename(), 'judged-set.jsonl');
    assert.equal(await fs.readFile(await download.path(), 'utf8'), expected);
  });

  const STORES = {
    alpha: { [Judgments.keyFor('alpha query')]: stored('alpha query', { a: 1 }) },
    beta: Object.fromEntries([storedMark('beta query', 'b', 2)]),
    default: { [Judgments.keyFor('default query')]: stored('default query', { d: 1 }) },
  };
  const status = (page) => page.locator('#evaluate-judgments-status');
  const queriesShown = (page) => page.locator('#evaluate-judgments-rows .judgment-query').allTextContents();
  const panelReads = async () =>
    (await stack.daemon.calls('kvs.list')).filter((call) => call.params.prefix === '_judgments.').length;

  async function querySetUsed(page) {
    await page.getByRole('button', { name: 'Use as query set' }).click();
    await status(page).filter({ hasText: 'put in the query set' }).waitFor();
    return page.inputValue('#evaluate-query-set');
  }

  it('reads the namespace chosen in the selector, at once while shown, else when shown next', async () => {
    await stack.daemon.setModel(modelWithStore(STORES.alpha, { beta: STORES.beta, default: STORES.default }));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await status(page).filter({ hasText: '1 judged queries in alpha' }).waitFor();
    assert.deepEqual(await queriesShown(page), ['alpha query']);
    await page.locator('#namespace-select option[value="beta"]').waitFor({ state: 'attached' });
    await page.selectOption('#namespace-select', 'beta');
    await status(page).filter({ hasText: '1 judged queries in beta' }).waitFor();
    assert.deepEqual(await queriesShown(page), ['beta query']);
    assert.equal(await querySetUsed(page), `${JSON.stringify({ query: 'beta query', relevant: { b: 2 } })}\n`);
    // Chosen while another tab is shown: read when Evaluate is shown again.
    await page.click('[data-route="search"]');
    await page.selectOption('#namespace-select', 'default');
    await page.click('[data-route="evaluate"]');
    await status(page).filter({ hasText: '1 judged queries in default' }).waitFor();
    assert.deepEqual(await queriesShown(page), ['default query']);
  });

  it('reads the namespace the address names, not the one stored before', async () => {
    await stack.daemon.setModel(modelWithStore(STORES.alpha, { beta: STORES.beta, default: STORES.default }));
    const page = await openDashboard(stack, '#/evaluate?ns=beta', { storage: { velkembedder_namespace: 'default' } });
    await status(page).filter({ hasText: '1 judged queries in beta' }).waitFor();
    assert.deepEqual(await queriesShown(page), ['beta query']);
    assert.equal(await querySetUsed(page), `${JSON.stringify({ query: 'beta query', relevant: { b: 2 } })}\n`);
  });

  it('keeps what it read until Reload, follows marks of this page in its namespace alone', async () => {
    await stack.daemon.setModel(modelWithStore(STORES.alpha, { beta: {} }));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await status(page).filter({ hasText: '1 judged queries in alpha' }).waitFor();
    assert.equal(await panelReads(), 1);
    // A mark in Compare's alpha column joins the panel in place; one in its beta column does not.
    await page.goto(`${stack.url}#/compare?q=${QUERY.replaceAll(' ', '+')}&k=10&a=alpha&ra=0&b=beta&rb=0`);
    await page.getByText('Press Compare to run this comparison.').waitFor();
    await page.click('#compare-form button[type="submit"]');
    const columns = page.locator('#compare-results .compare-hits');
    await columns.nth(1).locator('.relevance-marks').first().waitFor();
    await marks(columns.nth(1), 'u').getByRole('button', { name: 'Highly relevant' }).click();
    await marks(columns.nth(1), 'u').getByRole('button', { name: 'Highly relevant', pressed: true }).waitFor();
    await marks(columns.nth(0), 'p').getByRole('button', { name: 'Relevant', exact: true }).click();
    await marks(columns.nth(0), 'p').getByRole('button', { name: 'Relevant', exact: true, pressed: true }).waitFor();
    await page.click('[data-route="evaluate"]');
    await status(page).filter({ hasText: '2 judged queries in alpha' }).waitFor();
    assert.deepEqual(await queriesShown(page), [QUERY, 'alpha query']);
    assert.equal(
      await querySetUsed(page),
      [
        { query: QUERY, relevant: { p: 1 } },
        { query: 'alpha query', relevant: { a: 1 } },
      ]
        .map((line) => `${JSON.stringify(line)}\n`)
        .join(''),
    );
    // A mark another page makes shows after Reload, and only then.
    await stack.daemon.setModel(
      modelWithStore({ ...(await storeOf()), ...STORES.beta }, { beta: await storeOf('beta') }),
    );
    await page.click('[data-route="search"]');
    await page.click('[data-route="evaluate"]');
    await tabShown('evaluate')(page);
    assert.deepEqual(await queriesShown(page), [QUERY, 'alpha query']);
    assert.equal(await panelReads(), 1);
    await page.getByRole('button', { name: 'Reload' }).click();
    await status(page).filter({ hasText: '3 judged queries in alpha' }).waitFor();
    assert.equal(await panelReads(), 2);
  });

  it('draws the grades of a query a page at a time and follows marks in place', async () => {
    const ids = Array.from({ length: 250 }, (_, i) => `id-${String(i).padStart(3, '0')}`);
    const grades = Object.fromEntries(ids.map((id) => [id, 1]));
    await stack.daemon.setModel(modelWithStore({ [KEY]: stored(QUERY, grades) }));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await status(page).filter({ hasText: '1 judged queries in alpha' }).waitFor();
    const row = page.locator('.judgment-row').first();
    await row.locator('summary').click();
    const drawn = () => row.locator('tbody th').allTextContents();
    const more = row.getByRole('button', { name: /^Show more/ });
    assert.deepEqual(await drawn(), ids.slice(0, 100));
    assert.equal(await more.textContent(), 'Show more (150 left)');
    await row.getByRole('combobox', { name: 'Grade of id-005' }).selectOption({ label: 'Highly relevant' });
    await waitUntil(async () => storedGrades(await storeOf(), QUERY)['id-005'] === 2, { what: 'id-005 graded 2' });
    await row.getByRole('button', { name: 'Remove id-001' }).click();
    await row.locator('tr[data-id="id-001"]').waitFor({ state: 'detached' });
    assert.equal(await more.textContent(), 'Show more (150 left)');
    await more.click();
    assert.equal(await more.textContent(), 'Show more (50 left)');
    await more.click();
    assert.equal(await more.isHidden(), true);
    assert.deepEqual(
      await drawn(),
      ids.filter((id) => id !== 'id-001'),
    );
    // A mark from a list of hits lands in its place among the rows drawn.
    await page.click('[data-route="search"]');
    await search(page, QUERY);
    await marks(page.locator('#search-results'), 'p').getByRole('button', { name: 'Relevant', exact: true }).click();
    await page.click('[data-route="evaluate"]');
    await row.locator('tr[data-id="p"]').waitFor({ state: 'attached' });
    assert.deepEqual((await drawn()).slice(-2), ['id-249', 'p']);
    assert.equal(await row.locator('.judgment-count').textContent(), '250 judged');
    assert.equal(await row.getByRole('combobox', { name: 'Grade of id-005' }).inputValue(), '2');
    assert.deepEqual(Object.keys(storedGrades(await storeOf(), QUERY)).length, 250);
  });

  it('keeps two changes of one id in the order they were made while the store answers slowly', async () => {
    await stack.daemon.setModel(modelWithStore(Object.fromEntries([storedMark('older query', 'b', 0)])));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await status(page).filter({ hasText: '1 judged queries in alpha' }).waitFor();
    await page.locator('.judgment-row summary').click();
    const grade = page.getByRole('combobox', { name: 'Grade of b' });
    // The store applies a call when it answers it: once both writes, each a set and the delete of
    // the mark before, are answered, the last grade stays.
    const answered = { 'kvs.set': 0, 'kvs.delete': 0 };
    page.on('response', (response) => {
      const method = response.url().endsWith('/rpc') && response.request().postDataJSON()?.method;
      if (method in answered) answered[method] += 1;
    });
    await stack.daemon.override('kvs.set', { delayMs: 500 }, { times: 1 });
    await grade.selectOption({ label: 'Highly relevant' });
    await grade.selectOption({ label: 'Relevant' });
    await waitUntil(() => answered['kvs.set'] === 2 && answered['kvs.delete'] === 2, { what: 'both writes answered' });
    assert.deepEqual(storedGrades(await storeOf(), 'older query'), { b: 1 });
    await waitUntil(async () => (await grade.inputValue()) === '1', { what: 'the grade shown' });
  });

  it('reads the marks from their index when it is up to date, each mark itself when not', async () => {
    const markup = hostileString('index');
    const kv = Object.fromEntries(
      Array.from({ length: 60 }, (_, q) => [storedMark(`query ${q}`, 'a', 1), storedMark(`query ${q}`, 'b', 0)]).flat(),
    );
    await stack.daemon.setModel(modelWithStore(kv));
    const page = await openDashboard(stack, '#/evaluate', ON_ALPHA);
    await status(page).filter({ hasText: '60 judged queries in alpha' }).waitFor();
    // 120 marks read one by one: the page writes their index.
    const index = await waitUntil(async () => (await storeOf())[Judgments.INDEX_KEY], { what: 'the index written' });
    assert.equal(index.queries.length, 60);
    const gets = async () => (await stack.daemon.calls('kvs.get')).map((call) => call.params.key);
    const reload = async (count) => {
      await stack.daemon.reset();
      await stack.daemon.setModel(modelWithStore(current));
      await page.getByRole('button', { name: 'Reload' }).click();
      await status(page)
        .filter({ hasText: `${count} judged queries in alpha` })
        .waitFor();
      return gets();
    };
    let current = await storeOf();
    assert.deepEqual(await reload(60), [Judgments.INDEX_KEY]);
    // Another page changes a mark and removes one: the changed mark's new key is read itself, the
    // entries of the keys gone are not used.
    const [oldKey] = storedMark('query 7', 'a', 1);
    const [newKey, newValue] = storedMark('query 7', 'a', 2, '2026-02-01T00:00:00.000Z');
    delete current[oldKey];
    current[newKey] = newValue;
    delete current[storedMark('query 9', 'b', 0)[0]];
    assert.deepEqual(await reload(60), [Judgments.INDEX_KEY, newKey]);
    const row = page.locator(`.judgment-row[data-key="${Judgments.keyFor('query 7')}"]`);
    await row.locator('summary').click();
    assert.equal(await row.getByRole('combobox', { name: 'Grade of a' }).inputValue(), '2');
    const removed = page.locator(`.judgment-row[data-key="${Judgments.keyFor('query 9')}"]`);
    assert.equal(await removed.locator('.judgment-count').textContent(), '1 judged');
    // An index that is not the page's: noted, every mark read itself, the value left as it is.
    current = { ...current, [Judgments.INDEX_KEY]: markup };
    assert.equal((await reload(60)).length, 1 + 119, 'the index, then every mark');
    await page.getByText(`Skipped ${Judgments.INDEX_KEY}: not an index of marks`).waitFor();
    await assertNotPwned(page);
    assert.equal((await storeOf())[Judgments.INDEX_KEY], markup);
    assert.deepEqual(await stack.daemon.calls('kvs.set'), []);
  });

  it('says how far a long read has come and stops it on Cancel, until Reload', async () => {
    const kv = Object.fromEntries(
      Array.from({ length: 12 }, (_, i) => [Judgments.keyFor(`query ${i}`), stored(`query ${i}`, { a: 1 })]),
    );
    await stack.daemon.setModel(modelWithStore(kv));
    const page = await stack.newPage();
    await seedLocalStorage(page, ON_ALPHA.storage);
    const sent = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/rpc')) sent.push(request.postDataJSON());
    });
    // Keys are read in the order listed: the first three answer, the next six wait.
    const firstThree = new Set(Object.keys(kv).sort().slice(0, 3));
    const hold = await holdAnswers(page, (call) => call.method === 'kvs.get' && !firstThree.has(call.params.key));
    await page.goto(`${stack.url}#/evaluate`);
    await hold.waitFor(6);
    await status(page).filter({ hasText: 'Reading judgments: 3 of 12' }).waitFor();
    const cancel = page.getByRole('button', { name: 'Cancel reading' });
    await cancel.click();
    await status(page).filter({ hasText: 'Reading judgments in alpha cancelled. Reload reads them again.' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'evaluate-judgments-reload');
    hold.release();
    assert.equal(await cancel.isHidden(), true);
    assert.equal(await page.locator('.judgment-row').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Use as query set' }).isDisabled(), true);
    // Cancelled reads are not taken up again by showing the tab; Reload reads all.
    await page.click('[data-route="search"]');
    await page.click('[data-route="evaluate"]');
    assert.match(await status(page).textContent(), /cancelled/);
    await page.getByRole('button', { name: 'Reload' }).click();
    await status(page).filter({ hasText: '12 judged queries in alpha' }).waitFor();
    assert.equal(await page.locator('.judgment-row').count(), 12);
    // The cancelled read sent nothing after the nine values it had asked for.
    const reload = sent.findLastIndex((call) => call.method === 'kvs.list');
    assert.equal(sent.slice(0, reload).filter((call) => call.method === 'kvs.get').length, 9);
  });
});
