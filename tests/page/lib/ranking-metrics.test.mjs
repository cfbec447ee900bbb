// Agreement between two ranked lists and relevance figures against judged ids, each case worked out
// by hand (the sums are written next to the expected values).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const {
  hitIds,
  overlapCount,
  jaccardIndex,
  rankBiasedOverlap,
  listRelations,
  queryFigures,
  nearestRankPercentile,
  meanOf,
  twoDecimals,
  millisecondsText,
} = loadPageScript('lib/ranking-metrics.js')('RankingMetrics');

function assertClose(actual, expected, what) {
  if (expected === null) return assert.equal(actual, null, what);
  assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} != ${expected}`);
}

const list = (text) => (text === '' ? [] : text.split(' '));

describe('two result lists compared', () => {
  // [A, B, overlap, Jaccard, RBO with p = 0.9]
  const cases = [
    // X_1..X_4 = 0, 2, 3, 3: (1/9)(0 + 1*0.81 + 1*0.729 + 0.75*0.6561) + 0.75*0.6561 = 0.71775
    ['two swapped, one shared, one each alone', 'a b c d', 'b a c e', 3, 3 / 5, 0.71775],
    ['identical', 'a b c', 'a b c', 3, 1, 1],
    ['disjoint', 'a b', 'c d', 0, 0, 0],
    // Depth 2, the shorter list ended: X = 1, 1: (1/9)(0.9 + 0.5*0.81) + 0.5*0.81 = 0.55
    ['one list shorter', 'a b', 'a', 1, 1 / 2, 0.55],
    // The second "a" adds nothing: X = 1, 1, 2: (1/9)(0.9 + 0.405 + (2/3)*0.729) + (2/3)*0.729 = 0.685
    ['an id twice in one list', 'a a b', 'a b c', 2, 2 / 3, 0.685],
    ['one list empty', 'a b', '', 0, 0, 0],
    ['both empty', '', '', 0, null, null],
  ];
  for (const [name, a, b, overlap, jaccard, rbo] of cases) {
    it(name, () => {
      assert.equal(overlapCount(list(a), list(b)), overlap);
      assertClose(jaccardIndex(list(a), list(b)), jaccard, 'Jaccard');
      assertClose(rankBiasedOverlap(list(a), list(b)), rbo, 'RBO');
      assertClose(rankBiasedOverlap(list(b), list(a)), rbo, 'RBO is symmetric');
    });
  }

  it('gives the example of seven shared ids in ten as "Jaccard 0.54"', () => {
    const a = list('1 2 3 4 5 6 7 8 9 10');
    const b = list('1 2 3 4 5 6 7 x y z');
    assert.equal(overlapCount(a, b), 7);
    assert.equal(twoDecimals(jaccardIndex(a, b)), '0.54'); // 7 / 13
  });

  it('words each hit against its rank in the other list', () => {
    const a = list('a b c d e f');
    const b = list('c a b x f');
    assert.deepEqual(listRelations(a, b, 'A'), ['up 1', 'up 1', 'down 2', 'only in A', 'only in A', 'down 1']);
    assert.deepEqual(listRelations(b, a, 'B'), ['up 2', 'down 1', 'down 1', 'only in B', 'up 1']);
    // A repeated id is placed against the other list's first copy.
    assert.deepEqual(listRelations(list('a b'), list('a a b'), 'A'), ['same rank', 'up 1']);
  });

  it('reads ids as text, so a number and its digits are one id, and a hit without one reads ""', () => {
    assert.deepEqual(hitIds([{ id: 7 }, { id: '7' }, { score: 1 }, null, 'x']), ['7', '7', '', '', '']);
  });
});

describe('figures of one query against its judged ids', () => {
  const binary = (...ids) => new Map(ids.map((id) => [id, 1]));
  // [name, hits, grades, k, recall, reciprocal rank, nDCG]
  const l3 = Math.log2(3);
  const cases = [
    // Relevant a (rank 2) and b (rank 4, past k): DCG = 1/log2 3; ideal over 2 positions = 1 + 1/log2 3.
    ['binary, one found within k', 'x a y b', binary('a', 'b'), 3, 1 / 2, 1 / 2, 1 / l3 / (1 + 1 / l3)],
    // Gains 1, 0, 3: DCG = 1 + 3/2 = 2.5; ideal 3, 2, 1: 3 + 2/log2 3 + 1/2.
    [
      'graded',
      'c x a b',
      new Map([
        ['a', 3],
        ['b', 2],
        ['c', 1],
      ]),
      3,
      2 / 3,
      1,
      2.5 / (3 + 2 / l3 + 0.5),
    ],
    // The best ranking scores 1 whatever order the grades are stored in: the ideal DCG sorts them.
    // DCG = ideal = 3 + 2/log2 3.
    [
      'graded, stored lowest grade first, ranked best first',
      'a b',
      new Map([
        ['c', 1],
        ['b', 2],
        ['a', 3],
      ]),
      2,
      2 / 3,
      1,
      1,
    ],
    ['no relevant hit', 'x y z', binary('a'), 3, 0, 0, 0],
    // One hit, k = 10: DCG = 1; ideal over min(2, 10) = 2 positions.
    ['k larger than the hits', 'a', binary('a', 'b'), 10, 1 / 2, 1, 1 / (1 + 1 / l3)],
    // Three relevant, k = 2: the ideal takes two positions, so two found in two is perfect.
    ['more relevant ids than k', 'a b', binary('a', 'b', 'c'), 2, 2 / 3, 1, 1],
    ['a relevant id listed twice gains once', 'a a', binary('a'), 2, 1, 1, 1],
    ['no hits at all', '', binary('a'), 5, 0, 0, 0],
  ];
  for (const [name, hits, grades, k, recall, rr, ndcg] of cases) {
    it(name, () => {
      const figures = queryFigures(list(hits), grades, k);
      assertClose(figures.recall, recall, 'recall');
      assertClose(figures.reciprocalRank, rr, 'reciprocal rank');
      assertClose(figures.ndcg, ndcg, 'nDCG');
    });
  }

  it('ranks tied scores by their place in the list, not by sharing a rank', () => {
    const hits = [
      { id: 'x', score: 0.5 },
      { id: 'a', score: 0.5 },
    ];
    assert.equal(queryFigures(hitIds(hits), binary('a'), 10).reciprocalRank, 1 / 2);
  });
});

describe('summaries', () => {
  it('nearest-rank percentiles are measured values', () => {
    const upTo = (n) => Array.from({ length: n }, (_, i) => i + 1);
    // [values, percent, the value at position ceil(percent / 100 * n) of the sorted values]
    const cases = [
      [[40, 10, 30, 20], 50, 20], // ceil(2) = 2nd
      [[40, 10, 30, 20], 95, 40], // ceil(3.8) = 4th
      [upTo(20), 95, 19], // ceil(19) = 19th
      // A position with a fraction below one half still goes up to the next value.
      [upTo(11), 95, 11], // ceil(10.45) = 11th
      [upTo(11), 75, 9], // ceil(8.25) = 9th
      [upTo(12), 95, 12], // ceil(11.4) = 12th
      [upTo(12), 50, 6], // ceil(6) = 6th
      [[7], 50, 7],
      [[], 50, null],
    ];
    for (const [values, percent, expected] of cases) {
      assert.equal(nearestRankPercentile(values, percent), expected, `p${percent} of ${values}`);
    }
  });

  it('means and the texts of figures and latencies', () => {
    assert.equal(meanOf([1, 0, 0.5]), 0.5);
    assert.equal(meanOf([]), null);
    assert.deepEqual([0.125, 0.004, -0.004, 1, null].map(twoDecimals), ['0.13', '0.00', '0.00', '1.00', 'n/a']);
    assert.deepEqual([12.4, 0.6, null].map(millisecondsText), ['12 ms', '1 ms', 'n/a']);
  });
});
