// Browser tests of the Search tab's map of the results: what "Show on map" asks the daemon, the
// marks and the screen-reader table of a map worked out by hand, hits without text, the tooltip
// under the pointer and the keyboard, failures, and hostile ids and texts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, tabShown } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

// Searches `query` (with the daemon's answer `result`, when given) and clicks "Show on map".
async function searchAndMap(query, result) {
  if (result) await stack.daemon.override('search', { result }, { times: 1 });
  const page = await openDashboard(stack, '#/search', { ready: tabShown('search') });
  await page.fill('#search-query', query);
  await page.click('#search-form button[type="submit"]');
  await page.getByRole('button', { name: 'Show on map' }).click();
  await page.locator('#search-results .result-map-view :is(.result-map-frame, .alert, .text-muted)').first().waitFor();
  await page.locator('#search-results .result-map button:not([disabled])').waitFor();
  return page;
}

async function readMap(page) {
  return page.$eval('#search-results .result-map-view', (view) => ({
    notes: [...view.querySelectorAll(':scope > .text-muted')].map((p) => p.textContent),
    marks: [...view.querySelectorAll('svg .result-map-mark')].map((g) => ({
      label: g.querySelector('text').textContent,
      shape: g.firstElementChild.tagName,
      fill: g.firstElementChild.getAttribute('fill'),
    })),
    svgHidden: view.querySelector('svg')?.getAttribute('aria-hidden') ?? null,
    caption: view.querySelector('table caption')?.textContent ?? null,
    rows: [...view.querySelectorAll('table tr')].map((row) => [...row.cells].map((c) => c.textContent)),
  }));
}

async function tip(page) {
  return page.$eval('#search-results .result-map-tip', (el) => (el.hidden ? null : el.innerText));
}

const HITS = [
  { id: 'a', score: 0.9, text: 'first text' },
  { id: 'b', score: 0.6, text: 'second text' },
  { id: 'c', score: 0.5 },
  { id: 'd', score: 0.2, text: 'fourth text' },
];

describe('Search map', () => {
  it('embeds the query and the hits with text at the namespace quality and places them by hand-worked coordinates', async () => {
    await stack.daemon.setModel({
      namespaces: [{ name: 'default', quality: 3, docs: [{ id: 'x', text: 'x' }], kv: {} }],
    });
    // A rectangle 4 wide and 2 high around the origin: its principal axes are x and y as they stand.
    await stack.daemon.override(
      'embed',
      {
        result: {
          embeddings: [
            [2, 1],
            [-2, 1],
            [-2, -1],
            [2, -1],
          ].map((values) => ({ values })),
          dimensions: 2,
        },
      },
      { times: 1 },
    );
    const page = await searchAndMap('the query', { hits: HITS });
    assert.deepEqual((await stack.daemon.calls('namespace.stats')).at(-1).params, ['default']);
    assert.deepEqual((await stack.daemon.calls('embed')).at(-1).params, [
      ['the query', 'first text', 'second text', 'fourth text'],
      3,
    ]);
    const map = await readMap(page);
    assert.deepEqual(map.notes.slice(0, 2), [
      '1 hit has no text and is not on the map: #3 c.',
      'The query and 3 hit(s), embedded at Q3 (2 dimensions), on their first two principal components (80 % and 20 % of their spread).',
    ]);
    // Drawn from the last hit up, the query last of all, so the best lie on top.
    assert.deepEqual(
      map.marks.map((m) => [m.label, m.shape]),
      [
        ['4', 'circle'],
        ['2', 'circle'],
        ['1', 'circle'],
        ['Q', 'polygon'],
      ],
    );
    const blue = (fill) => Number(fill.match(/\d+/g)[2]) - Number(fill.match(/\d+/g)[0]);
    assert.ok(blue(map.marks[2].fill) > blue(map.marks[0].fill), 'a higher score is a darker blue');
    assert.equal(map.svgHidden, 'true');
    assert.equal(map.caption, 'Map of the results');
    assert.deepEqual(map.rows, [
      ['Point', 'Score', 'x', 'y'],
      ['Query', '', '2.000', '1.000'],
      ['#1 a', '0.9000', '-2.000', '1.000'],
      ['#2 b', '0.6000', '-2.000', '-1.000'],
      ['#4 d', '0.2000', '2.000', '-1.000'],
    ]);
  });

  it('shows id and text under the pointer, and leads the keyboard from mark to mark', async () => {
    const page = await searchAndMap('moon', { hits: HITS });
    await page.hover('#search-results .result-map-mark[data-point="2"]');
    assert.equal(await tip(page), '#2 b\nsecond text');
    await page.mouse.move(0, 0);
    assert.equal(await tip(page), null);

    // One tab stop after the button: the frame, which starts at the query.
    await page.focus('#search-results .result-map button');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'result-map-frame position-relative');
    assert.equal(await tip(page), 'Query\nmoon');
    const steps = [];
    for (const key of ['ArrowRight', 'ArrowDown', 'End', 'ArrowRight', 'ArrowLeft', 'Home', 'ArrowUp']) {
      await page.keyboard.press(key);
      steps.push((await tip(page)).split('\n')[0]);
    }
    assert.deepEqual(steps, ['#1 a', '#2 b', '#4 d', '#4 d', '#2 b', 'Query', 'Query']);
    assert.equal(await page.locator('#search-results .result-map-mark.active').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await tip(page), null);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await tip(page), null);
    assert.equal(await page.locator('#search-results .result-map-mark.active').count(), 0);
  });

  it('says when no hit has a text, and shows the daemon error when embedding fails', async () => {
    let page = await searchAndMap('q', {
      hits: [
        { id: 'a', score: 0.5 },
        { id: 'b', score: 0.4, text: '  ' },
      ],
    });
    assert.deepEqual((await readMap(page)).notes, [
      '2 hits have no text and are not on the map: #1 a, #2 b.',
      'No hit has a text to place on the map.',
    ]);
    assert.equal((await stack.daemon.calls('embed')).length, 0);

    await stack.daemon.override('embed', { error: { code: -32000, message: 'model <b>offline</b>' } }, { times: 1 });
    page = await searchAndMap('q', { hits: HITS });
    assert.equal(
      await page.locator('#search-results .result-map-view .alert-danger').innerText(),
      'Map unavailable: model <b>offline</b>',
    );
    await stack.daemon.override('embed', { result: { embeddings: [{ values: [1] }] } }, { times: 1 });
    page = await searchAndMap('q', { hits: HITS });
    assert.equal(
      await page.locator('#search-results .result-map-view .alert-danger').innerText(),
      'Map unavailable: The daemon returned 1 embeddings for 4 texts.',
    );
  });

  it("draws the daemon's own search and embeddings, and a new search takes the map away", async () => {
    const page = await searchAndMap('quick brown fox');
    const map = await readMap(page);
    assert.deepEqual(
      map.rows.map((r) => r[0]),
      ['Point', 'Query', '#1 doc-1'],
    );
    await page.click('#search-form button[type="submit"]');
    await page.waitForFunction(() => document.querySelector('#search-results .result-map-frame') === null);
    await page.getByRole('button', { name: 'Show on map' }).waitFor();
  });

  it('shows hostile ids and texts as text', async () => {
    const h = (label, variant) => hostileString(`[${label}]`, variant);
    const hits = [
      { id: h('id-1', 0), score: 0.8, text: h('text-1', 1) },
      { id: h('id-2', 2), score: 0.7 },
      { id: h('id-3', 3), score: 0.6, text: h('text-3', 4) },
    ];
    const page = await searchAndMap(h('query', 1), { hits });
    const map = await readMap(page);
    assert.equal(map.notes[0], `1 hit has no text and is not on the map: #2 ${h('id-2', 2)}.`);
    assert.deepEqual(
      map.rows.slice(1).map((r) => r[0]),
      ['Query', `#1 ${h('id-1', 0)}`, `#3 ${h('id-3', 3)}`],
    );
    await page.hover('#search-results .result-map-mark[data-point="2"]');
    assert.equal(await tip(page), `#3 ${h('id-3', 3)}\n${h('text-3', 4)}`);
    await assertNotPwned(page);
  });
});
