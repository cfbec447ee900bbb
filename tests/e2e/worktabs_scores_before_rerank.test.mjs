// Browser tests of "Show scores before reranking" on the Search form: the preference kept across
// reloads, the plain search sent at the same time as the reranked one and only when both are on,
// each hit's rank, score and move before reranking, a failed plain search, and hostile ids.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertNotPwned, hostileString, withStack, openDashboard, tabShown } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

const HOSTILE_ID = hostileString('[moved-id]');

const hits = (ids, scores) => ids.map((id, i) => ({ id, score: scores[i], text: `text of ${id}` }));
const RERANKED = hits(['c', 'a', HOSTILE_ID, 'b'], [0.95, 0.9, 0.85, 0.8]);
const PLAIN = hits(['a', 'b', 'c', 'd'], [0.7, 0.6, 0.5, 0.4]);

// Answers the page's searches in the browser, by their rerank flag, and holds each answer until
// both searches of a submission have been sent (or a second has passed), so that a page that sent
// the second only after the first was answered is seen. `plainError` fails the plain one.
async function answerSearches(page, { plainError = null } = {}) {
  const seen = [];
  let answered = 0;
  // Whether the second search arrived while the first was still unanswered.
  let together = null;
  let bothSent;
  const both = new Promise((resolve) => {
    bothSent = resolve;
  });
  await page.route('**/rpc', async (route) => {
    const body = route.request().postDataJSON();
    if (body.method !== 'search') return route.continue();
    seen.push(body.params);
    if (seen.length === 2) {
      together = answered === 0;
      bothSent();
    }
    await Promise.race([both, new Promise((resolve) => setTimeout(resolve, 1000))]);
    const plain = body.params[3] === false;
    const answer =
      plain && plainError
        ? { error: { code: -32000, message: plainError } }
        : { result: { hits: plain ? PLAIN : RERANKED, namespace: 'default' } };
    answered += 1;
    await route.fulfill({ json: { jsonrpc: '2.0', id: body.id, ...answer } });
  });
  return { seen, together: () => together };
}

async function searchFor(page, query) {
  await page.fill('#search-query', query);
  await page.selectOption('#search-top-k', '5');
  await page.click('#search-form button[type="submit"]');
  await page.locator('#search-results .alert').first().waitFor();
}

// Per card: its id, and the line under it (before rank and score, and the move).
function readBefore(page) {
  return page.$$eval('#search-results > .card', (cards) =>
    cards.map((card) => [
      card.querySelector('.fw-bold').lastChild.textContent,
      card.querySelector('.rerank-before')?.innerText.replace(/\s+/g, ' ').trim() ?? null,
    ]),
  );
}

describe('Scores before reranking', () => {
  it('shows each hit rank, score and move before reranking, from a plain search sent at the same time', async () => {
    const page = await openDashboard(stack, '#/search', {
      ready: tabShown('search'),
      storage: { velkembedder_scores_before_rerank: 'true' },
    });
    const searches = await answerSearches(page);
    await searchFor(page, 'moon landing');

    // In the order sent; the two may reach the route in either order.
    const byFlag = (list) => [...list].sort((x, y) => Number(y[3]) - Number(x[3]));
    assert.deepEqual(byFlag(searches.seen), [
      ['moon landing', 5, 'default', true],
      ['moon landing', 5, 'default', false],
    ]);
    assert.equal(searches.together(), true, 'the plain search was sent before the reranked one was answered');
    assert.deepEqual(await readBefore(page), [
      ['c', 'Before reranking: #3, score 0.5000 up 2'],
      ['a', 'Before reranking: #1, score 0.7000 down 1'],
      [HOSTILE_ID, 'not in the top 5 before reranking'],
      ['b', 'Before reranking: #2, score 0.6000 down 2'],
    ]);
    assert.equal(
      await page.locator('#search-results .rerank-before-note').innerText(),
      'Before reranking: the same query without the reranker, top 5.',
    );
    // The reranked scores stay the cards' own.
    assert.deepEqual(
      await page.$$eval('#search-results > .card .justify-content-between > .badge', (els) =>
        els.map((el) => el.textContent),
      ),
      ['0.9500', '0.9000', '0.8500', '0.8000'],
    );
    await assertNotPwned(page);
  });

  it('keeps the reranked results when the plain search fails, and says why the scores before are missing', async () => {
    const page = await openDashboard(stack, '#/search', {
      ready: tabShown('search'),
      storage: { velkembedder_scores_before_rerank: 'true' },
    });
    const message = hostileString('[plain-error]');
    await answerSearches(page, { plainError: message });
    await searchFor(page, 'moon landing');
    assert.match(await page.locator('#search-results .alert-success').innerText(), /^4 result\(s\) for: moon landing/);
    assert.equal(
      await page.locator('#search-results .rerank-before-note').innerText(),
      `Scores before reranking could not be read: ${message}`,
    );
    assert.equal(await page.locator('#search-results .rerank-before').count(), 0);
    await assertNotPwned(page);
  });

  it('is off at first, remembered across reloads, and sends one search unless both it and the reranker are on', async () => {
    const page = await openDashboard(stack, '#/search', { ready: tabShown('search') });
    const box = page.getByLabel('Show scores before reranking');
    assert.equal(await box.isChecked(), false);
    const cases = [
      // [box, reranker, searches sent (rerank flags), before lines shown]
      [false, true, [true], 0],
      [true, false, [false], 0],
      [true, true, [true, false], 4],
      [false, false, [false], 0],
    ];
    for (const [on, rerank, flags, lines] of cases) {
      await box.setChecked(on);
      await page.reload();
      await page.locator('[data-route="search"].active').waitFor();
      assert.equal(await box.isChecked(), on, `remembered ${on}`);
      await page.unrouteAll({ behavior: 'wait' });
      const searches = await answerSearches(page);
      await page.setChecked('#search-rerank', rerank);
      await searchFor(page, 'moon landing');
      assert.deepEqual(
        searches.seen.map((params) => params[3]).sort((x, y) => Number(y) - Number(x)),
        flags,
        `box ${on}, reranker ${rerank}`,
      );
      assert.equal(
        await page.locator('#search-results .rerank-before').count(),
        lines,
        `box ${on}, reranker ${rerank}`,
      );
    }
  });
});
