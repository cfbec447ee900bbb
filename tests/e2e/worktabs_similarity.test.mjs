// Browser tests of the Embed tab's similarity view: the cosine similarity of known vectors in the
// heatmap and in its table, labels cut from the texts, the limit of 50 texts, vectors that cannot
// be compared, hostile texts, and labels that follow the colour theme.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

async function embed(lines, result) {
  if (result) await stack.daemon.override('embed', { result }, { times: 1 });
  const page = await openDashboard(stack, '#/embed');
  await page.fill('#embed-texts', lines.join('\n'));
  await page.click('#embed-form button[type="submit"]');
  await page.locator('#embed-results .alert').waitFor();
  return page;
}

async function readHeatmap(page) {
  return page.$eval('#embed-results .similarity', (section) => ({
    heading: section.querySelector('h6').textContent,
    note: [...section.querySelectorAll('p')].map((p) => p.textContent),
    cells: [...section.querySelectorAll('svg text.similarity-value')].map((t) => t.textContent),
    fills: [...section.querySelectorAll('svg .similarity-cell rect')].map((r) => r.getAttribute('fill')),
    legend: section.querySelectorAll('svg rect.similarity-legend').length,
    svgHidden: section.querySelector('svg').getAttribute('aria-hidden'),
    table: [...section.querySelectorAll('table.similarity-table tr')].map((row) =>
      [...row.cells].map((c) => c.textContent),
    ),
    caption: section.querySelector('table caption').textContent,
  }));
}

const rgb = (fill) => fill.match(/\d+/g).map(Number);

describe('Embed similarity', () => {
  it('shows the cosine similarity of three known vectors in the heatmap and its table', async () => {
    const texts = ['alpha', 'A long line of text that keeps going', 'gamma'];
    const page = await embed(texts, {
      embeddings: [{ values: [1, 0, 0, 0] }, { values: [1, 1, 0, 0] }, { values: [-1, 0, 0, 1] }],
      dimensions: 4,
      precision: 'f32',
    });
    const heatmap = await readHeatmap(page);
    // cos(a,b) = 1/sqrt(2), cos(a,c) = -1/sqrt(2), cos(b,c) = -1/2.
    assert.deepEqual(heatmap.cells, ['1.00', '0.71', '-0.71', '0.71', '1.00', '-0.50', '-0.71', '-0.50', '1.00']);
    const labels = ['1. alpha', '2. A long line of text tha\u2026', '3. gamma'];
    assert.deepEqual(heatmap.table, [
      ['', ...labels],
      [labels[0], '1.00', '0.71', '-0.71'],
      [labels[1], '0.71', '1.00', '-0.50'],
      [labels[2], '-0.71', '-0.50', '1.00'],
    ]);
    assert.equal(heatmap.caption, 'Cosine similarity between the embedded texts');
    assert.equal(heatmap.svgHidden, 'true', 'screen readers read the table, not the drawing');
    assert.equal(heatmap.legend, 1);
    // Close pairs are red, opposite ones blue.
    const [close, opposite] = [rgb(heatmap.fills[1]), rgb(heatmap.fills[2])];
    assert.ok(close[0] > close[2] && opposite[2] > opposite[0], `${heatmap.fills[1]} / ${heatmap.fills[2]}`);
    assert.equal(await page.locator('#embed-results .card').count(), 3, 'the embedding cards stay above');
  });

  it('marks pairs it cannot compare, and shows nothing for a single text', async () => {
    let page = await embed(['a', 'b', 'c'], {
      embeddings: [{ values: [1, 2] }, { values: [0, 0] }, { values: [1, 2, 3] }],
      dimensions: 2,
    });
    assert.deepEqual((await readHeatmap(page)).cells, [
      '1.00',
      'n/a',
      'n/a',
      'n/a',
      'n/a',
      'n/a',
      'n/a',
      'n/a',
      '1.00',
    ]);
    page = await embed(['only one']);
    await page.locator('#embed-results .card').waitFor();
    assert.equal(await page.locator('#embed-results .similarity').count(), 0);
  });

  it('compares the first 50 of more texts and says so', async () => {
    const lines = Array.from({ length: 53 }, (_, i) => `text number ${i + 1}`);
    const page = await embed(lines);
    const heatmap = await readHeatmap(page);
    assert.ok(
      heatmap.note.includes('53 texts were embedded; the matrix compares the first 50.'),
      heatmap.note.join('\n'),
    );
    assert.equal(heatmap.cells.length, 50 * 50);
    assert.equal(heatmap.table.length, 51);
    assert.equal(heatmap.table[50][0], '50. text number 50');
  });

  it('labels hostile texts as text and keeps labels in the theme colour', async () => {
    const hostile = [hostileString('[one]'), hostileString('[two]', 1)];
    const page = await embed(hostile);
    const heatmap = await readHeatmap(page);
    assert.deepEqual(
      heatmap.table[0].slice(1),
      hostile.map((h, i) => `${i + 1}. ${h.length > 24 ? `${h.slice(0, 23)}\u2026` : h}`),
    );
    await assertNotPwned(page);

    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-bs-theme', t), theme);
      const [label, body] = await page.evaluate(() => [
        getComputedStyle(document.querySelector('.similarity svg > text')).fill,
        getComputedStyle(document.body).color,
      ]);
      assert.equal(label, body, `labels use the body colour in the ${theme} theme`);
    }
  });
});
