// A whole query set compared between two setups: per-query overlap, Jaccard and RBO, means over
// the queries compared, and the queries from least to most alike; failed and unrun queries kept
// out of the means.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const QuerySetComparison = loadPageScript('lib/query-set-comparison.js')('QuerySetComparison');

const ids = (text) => ({ ids: text === '' ? [] : text.split(' ') });
const close = (actual, expected, what) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} != ${expected}`);

describe('query-set comparison', () => {
  it('orders the queries from least to most alike and averages over those compared', () => {
    const outcomes = [
      { query: 'identical', a: ids('a b c'), b: ids('a b c') }, // overlap 3 of 3, Jaccard 1, RBO 1
      { query: 'disjoint', a: ids('a b'), b: ids('c d') }, // 0 of 2, 0, 0
      { query: 'swapped', a: ids('a b c d'), b: ids('b a c e') }, // 3 of 4, 0.6, 0.71775
      { query: 'timed out in B', a: ids('a'), b: { error: 'Request timed out after 60s' } },
      { query: 'not run', a: ids('a'), b: undefined },
      { query: 'both empty', a: ids(''), b: ids('') }, // 0 of 0, no Jaccard, no RBO
      { query: 'also disjoint', a: ids('x'), b: ids('y') }, // 0 of 1, 0, 0
      { query: 'shorter B', a: ids('a b'), b: ids('a') }, // 1 of 2, 0.5, 0.55
    ];
    const { compared, failed, notRun, means } = QuerySetComparison.summarize(outcomes);
    assert.deepEqual(
      Array.from(compared, (row) => [row.query, row.index, row.overlap, row.depth]),
      [
        ['disjoint', 1, 0, 2],
        ['also disjoint', 6, 0, 1],
        ['shorter B', 7, 1, 2],
        ['swapped', 2, 3, 4],
        ['identical', 0, 3, 3],
        ['both empty', 5, 0, 0],
      ],
    );
    assert.deepEqual(
      Array.from(failed, (row) => [row.index, row.query, row.errorA, row.errorB]),
      [[3, 'timed out in B', null, 'Request timed out after 60s']],
    );
    assert.equal(notRun, 1);
    close(means.overlap, (3 + 0 + 3 + 0 + 0 + 1) / 6, 'mean overlap');
    close(means.depth, (3 + 2 + 4 + 0 + 1 + 2) / 6, 'mean depth');
    // "both empty" has no Jaccard or RBO and is left out of those means.
    close(means.jaccard, (1 + 0 + 0.6 + 0 + 0.5) / 5, 'mean Jaccard');
    close(means.rbo, (1 + 0 + 0.71775 + 0 + 0.55) / 5, 'mean RBO');
  });

  it('breaks RBO ties by Jaccard and gives no means before any query is compared', () => {
    // Both pairs share one id at depth 1 and 2, so their RBO is the same 0.55; Jaccard is 1/2 and 1/3.
    const tie = QuerySetComparison.summarize([
      { query: 'first', a: ids('a'), b: ids('a b') },
      { query: 'second', a: ids('a b'), b: ids('a c') },
    ]);
    assert.equal(tie.compared[0].rbo, tie.compared[1].rbo);
    assert.deepEqual(
      Array.from(tie.compared, (row) => row.query),
      ['second', 'first'],
    );
    const none = QuerySetComparison.summarize([{ query: 'q', a: undefined, b: undefined }]);
    assert.deepEqual({ ...none.means }, { overlap: null, depth: null, jaccard: null, rbo: null });
    assert.equal(none.notRun, 1);
  });
});

describe('query-set comparison: reading the queries', () => {
  it('takes the queries of either format, judgments optional, and reports bad lines by number', () => {
    const cases = [
      {
        text: '\uFEFF{"query": " a "}\n\nnot json\n{"query": "b", "relevant": ["x"]}\n[1]\n{"query": "  "}\r\n{"q": 1}',
        queries: [
          [1, 'a'],
          [4, 'b'],
        ],
        problems: [
          [3, 'not JSON'],
          [5, 'not a JSON object'],
          [6, 'no query'],
          [7, 'no query'],
        ],
      },
      {
        text: 'relevant,Query\nx,"one, two"\ny,\n"open',
        queries: [[2, 'one, two']],
        problems: [
          [3, 'no query'],
          [4, 'unterminated quoted field'],
        ],
      },
      {
        text: 'id,text\n1,a',
        queries: [],
        problems: [[1, 'not a query set: expected JSON Lines, or a CSV header with a query column']],
      },
      { text: '  \n', queries: [], problems: [] },
    ];
    for (const c of cases) {
      const read = QuerySetComparison.queriesOf(c.text);
      assert.deepEqual(
        Array.from(read.queries, (q) => [q.line, q.query]),
        c.queries,
        c.text,
      );
      assert.deepEqual(
        Array.from(read.problems, (p) => [p.line, p.reason]),
        c.problems,
        c.text,
      );
    }
  });
});
