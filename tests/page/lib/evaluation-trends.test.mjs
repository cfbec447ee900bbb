// Runs over time for one query set: series per setup and k, the previous run a new one is held
// against, regressions past the threshold with the queries that got worse, and each query's nDCG
// change between two runs, regressions first.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/evaluation-trends.js');
const EvaluationTrends = get('EvaluationTrends');

const FP = '0123456789abcdef';
let serial = 0;
// A run as EvaluationRuns.parse gives it; per-query entries as [query, ndcg, recall] or [query, 'error'].
function run({
  time,
  setup = 'docs',
  rerank = false,
  k = 10,
  fingerprint = FP,
  cancelled = false,
  ndcg = 0.5,
  recall = 0.5,
  mrr = 0.5,
  perQuery = [],
}) {
  serial += 1;
  return {
    key: `run-${serial}`,
    time,
    at: new Date(time).toISOString(),
    namespace: setup.split(' ')[0],
    setup,
    rerank,
    k,
    fingerprint,
    cancelled,
    summary: { recall, mrr, ndcg, p50: 3, p95: 5, ran: perQuery.length, failed: 0 },
    perQuery: perQuery.map(([query, n, r]) =>
      n === 'error' ? { query, error: 'failed' } : { query, ndcg: n, recall: r ?? n, reciprocalRank: n },
    ),
  };
}

describe('series and the previous run', () => {
  const runs = [
    run({ time: 3, setup: 'docs' }),
    run({ time: 1, setup: 'docs' }),
    run({ time: 2, setup: 'docs + rerank', rerank: true }),
    run({ time: 4, setup: 'docs', cancelled: true }),
    run({ time: 5, setup: 'docs', k: 5 }),
    run({ time: 6, setup: 'docs', fingerprint: 'ffffffffffffffff' }),
    run({ time: 7, setup: 'archive' }),
    run({ time: 8, setup: 'docs' }),
  ];

  it('groups the complete runs of one query set by setup and k, oldest first', () => {
    const series = EvaluationTrends.series(runs, FP);
    assert.deepEqual(
      Array.from(series, (s) => [s.setup, s.k, Array.from(s.runs, (r) => r.time)]),
      [
        ['archive', 10, [7]],
        ['docs', 5, [5]],
        ['docs', 10, [1, 3, 8]],
        ['docs + rerank', 10, [2]],
      ],
    );
  });

  it('names each series and regression from its setup, whatever its runs call themselves', () => {
    const planted = { ...run({ time: 0, setup: 'docs', ndcg: 1 }), setup: 'planted <b>label</b>' };
    const later = { ...run({ time: 9, setup: 'docs + rerank', rerank: true, ndcg: 0 }), setup: 'docs' };
    const earlier = run({ time: 8, setup: 'docs + rerank', rerank: true, ndcg: 1 });
    assert.deepEqual(
      Array.from(EvaluationTrends.series([...runs, planted, later], FP), (s) => s.setup),
      ['archive', 'docs', 'docs', 'docs + rerank'],
    );
    assert.equal(EvaluationTrends.regression(earlier, later).setup, 'docs + rerank');
  });

  it('holds a run against the latest complete run before it of the same set, setup and k', () => {
    const cases = [
      // [run, time of the expected previous run or null]
      [runs[7], 3, 'skips the cancelled run at 4, the k of 5 and the other query set'],
      [runs[0], 1, 'a run in the middle'],
      [runs[1], null, 'the first run'],
      [runs[2], null, 'the only run with rerank'],
      [runs[4], null, 'the only run at k = 5'],
      [run({ time: 9, setup: 'docs', cancelled: true }), 8, 'a cancelled run still has a run before it'],
    ];
    for (const [current, expected, name] of cases) {
      assert.equal(EvaluationTrends.previousRun(runs, current)?.time ?? null, expected, name);
    }
  });
});

describe('per-query change between two runs', () => {
  it('words each query and lists regressions first, largest fall first', () => {
    const before = run({
      time: 1,
      perQuery: [
        ['same', 0.5],
        ['better', 0.4],
        ['slightly worse', 0.75],
        ['much worse', 1],
        ['breaks', 0.9],
        ['was broken', 'error'],
        ['tiny fall', 0.504],
        ['much better', 0.1],
        ['twice', 0.8],
        ['twice', 0.2],
      ],
    });
    const after = run({
      time: 2,
      perQuery: [
        ['same', 0.5],
        ['  better ', 0.5],
        ['slightly worse', 0.65],
        ['much worse', 0.75],
        ['breaks', 'error'],
        ['was broken', 0.3],
        ['tiny fall', 0.5],
        ['much better', 0.9],
        ['new query', 0.2],
        ['twice', 0.8],
        ['twice', 0.1],
      ],
    });
    const rows = EvaluationTrends.perQueryChanges(before, after);
    assert.deepEqual(
      Array.from(rows, (row) => [row.query, row.ndcg.words, row.worse]),
      [
        ['much worse', 'down 0.25', true],
        ['slightly worse', 'down 0.10', true],
        ['twice', 'down 0.10', true],
        ['breaks', 'failed', true],
        ['was broken', 'failed before', false],
        ['new query', 'not in the earlier run', false],
        ['same', 'no change', false],
        ['tiny fall', 'no change', false],
        ['twice', 'no change', false],
        ['much better', 'up 0.80', false],
        ['  better ', 'up 0.10', false],
      ],
    );
    const muchWorse = rows[0].ndcg;
    assert.deepEqual([muchWorse.before, muchWorse.after, muchWorse.change], [1, 0.75, -0.25]);
  });

  it('calls a query worse when its recall fell though its nDCG did not', () => {
    const before = run({ time: 1, perQuery: [['q', 0.5, 1]] });
    const after = run({ time: 2, perQuery: [['q', 0.5, 0.5]] });
    const [row] = EvaluationTrends.perQueryChanges(before, after);
    assert.deepEqual([row.ndcg.words, row.recall.words, row.worse], ['no change', 'down 0.50', true]);
  });
});

describe('regressions', () => {
  const previous = run({
    time: 1,
    ndcg: 0.5,
    recall: 0.8,
    perQuery: [
      ['a', 1],
      ['b', 0.5],
      ['c', 0],
    ],
  });

  it('flags a fall of nDCG or recall past the threshold, naming old and new values and the worse queries', () => {
    const cases = [
      // [name, current figures, threshold, expected [label, before, after] or null]
      ['a fall of exactly the threshold', { ndcg: 0.48, recall: 0.8 }, undefined, null],
      ['a fall just past it', { ndcg: 0.479, recall: 0.8 }, undefined, [['nDCG', 0.5, 0.479]]],
      ['recall only', { ndcg: 0.5, recall: 0.7 }, undefined, [['Recall', 0.8, 0.7]]],
      [
        'both',
        { ndcg: 0.2, recall: 0.1 },
        undefined,
        [
          ['nDCG', 0.5, 0.2],
          ['Recall', 0.8, 0.1],
        ],
      ],
      ['a rise', { ndcg: 0.9, recall: 0.9 }, undefined, null],
      ['MRR is not watched', { ndcg: 0.5, recall: 0.8, mrr: 0 }, undefined, null],
      ['a higher threshold', { ndcg: 0.4, recall: 0.8 }, 0.15, null],
      ['a threshold of 0', { ndcg: 0.49, recall: 0.8 }, 0, [['nDCG', 0.5, 0.49]]],
      ['no figure now', { ndcg: null, recall: null }, undefined, null],
    ];
    for (const [name, figures, threshold, expected] of cases) {
      const current = run({
        time: 2,
        ...figures,
        perQuery: [
          ['a', 0.25],
          ['b', 0.5],
          ['c', 0.5],
        ],
      });
      const found = EvaluationTrends.regression(previous, current, threshold);
      if (expected === null) {
        assert.equal(found, null, name);
        continue;
      }
      assert.equal(found.setup, 'docs', name);
      assert.deepEqual(
        Array.from(found.figures, (f) => [f.label, f.before, f.after]),
        expected,
        name,
      );
      assert.deepEqual(
        Array.from(found.queries, (q) => [q.query, q.ndcg.words]),
        [['a', 'down 0.75']],
        name,
      );
    }
  });

  it('never holds a cancelled run against a complete one, or a run against nothing', () => {
    const fallen = { ndcg: 0, recall: 0, perQuery: [['a', 0]] };
    assert.equal(EvaluationTrends.regression(previous, run({ time: 2, cancelled: true, ...fallen })), null);
    assert.equal(EvaluationTrends.regression(run({ time: 0, cancelled: true }), run({ time: 2, ...fallen })), null);
    assert.equal(EvaluationTrends.regression(null, run({ time: 2, ...fallen })), null);
  });

  it('reads the threshold from its text, falling back to 0.02', () => {
    for (const [text, expected] of [
      ['0.05', 0.05],
      [' 0 ', 0],
      ['1', 1],
      ['', 0.02],
      [null, 0.02],
      ['-0.1', 0.02],
      ['1.5', 0.02],
      ['abc', 0.02],
      ['0x10', 0.02],
      ['Infinity', 0.02],
    ]) {
      assert.equal(EvaluationTrends.thresholdFrom(text), expected, JSON.stringify(text));
    }
  });
});
