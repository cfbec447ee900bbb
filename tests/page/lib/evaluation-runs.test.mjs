// Evaluation runs kept in the store: the fingerprint that says two runs used the same query set,
// keys that stay short and sort by time, and the stored value written from a run and read back,
// with cancelled runs marked and anything else skipped with a note.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/evaluation-runs.js');
const EvaluationRuns = get('EvaluationRuns');
const parseQuerySet = get('QuerySet.parseQuerySet');
const summarizeEvaluation = get('EvaluationReport.summarizeEvaluation');
const queryFigures = get('RankingMetrics.queryFigures');

const fingerprintOf = (text) => EvaluationRuns.fingerprint(parseQuerySet(text).queries);
const lines = (...entries) => entries.map((entry) => JSON.stringify(entry)).join('\n');

describe('query-set fingerprint', () => {
  const base = lines(
    { query: 'red planet', relevant: { mars: 2, venus: 1 } },
    { query: 'moons of Jupiter', relevant: ['io', 'europa'] },
  );

  it('stays the same for the same queries and judgments, however written', () => {
    for (const [name, same] of [
      [
        'queries in another order',
        lines(
          { query: 'moons of Jupiter', relevant: ['io', 'europa'] },
          { query: 'red planet', relevant: { mars: 2, venus: 1 } },
        ),
      ],
      [
        'ids in another order',
        lines(
          { query: 'red planet', relevant: { venus: 1, mars: 2 } },
          { query: 'moons of Jupiter', relevant: ['europa', 'io'] },
        ),
      ],
      [
        'a list written as grades of 1, and a 0 grade',
        lines(
          { query: 'red planet', relevant: { mars: 2, venus: 1, pluto: 0 } },
          { query: 'moons of Jupiter', relevant: { io: 1, europa: 1 } },
        ),
      ],
      [
        'white space around and inside queries',
        lines(
          { query: ' red   planet ', relevant: { mars: 2, venus: 1 } },
          { query: 'moons of\tJupiter', relevant: ['io', 'europa'] },
        ),
      ],
    ]) {
      assert.equal(fingerprintOf(same), fingerprintOf(base), name);
    }
    // CSV gives plain ids, the same set as a JSON list of them.
    assert.equal(
      fingerprintOf('relevant,query\nio|europa,moons of Jupiter\n'),
      fingerprintOf(lines({ query: 'moons of Jupiter', relevant: ['europa', 'io'] })),
    );
  });

  it('changes with any query, id or grade', () => {
    const fingerprints = [
      base,
      lines(
        { query: 'red planet', relevant: { mars: 1, venus: 1 } },
        { query: 'moons of Jupiter', relevant: ['io', 'europa'] },
      ),
      lines({ query: 'red planet', relevant: { mars: 2, venus: 1 } }, { query: 'moons of Jupiter', relevant: ['io'] }),
      lines(
        { query: 'red planet', relevant: { mars: 2, venus: 1 } },
        { query: 'moons of jupiter', relevant: ['io', 'europa'] },
      ),
      // The same ids under the other query.
      lines(
        { query: 'red planet', relevant: { io: 2, europa: 1 } },
        { query: 'moons of Jupiter', relevant: ['mars', 'venus'] },
      ),
      // A query asked twice counts twice.
      lines(
        { query: 'red planet', relevant: { mars: 2, venus: 1 } },
        { query: 'red planet', relevant: { mars: 2, venus: 1 } },
        { query: 'moons of Jupiter', relevant: ['io', 'europa'] },
      ),
      lines({ query: 'red planet', relevant: { mars: 2, venus: 1 } }),
    ].map(fingerprintOf);
    assert.equal(new Set(fingerprints).size, fingerprints.length);
    for (const fingerprint of fingerprints) assert.match(fingerprint, /^[0-9a-f]{16}$/);
  });
});

describe('run keys', () => {
  it('sort by time as text and stay short', () => {
    const times = [
      '2025-12-31T23:59:59.999Z',
      '2026-01-01T00:00:00.000Z',
      '2026-01-01T00:00:00.001Z',
      '2026-01-01T00:00:01.000Z',
      '2026-01-01T00:01:00.000Z',
      '2026-01-02T00:00:00.000Z',
      '2026-10-01T00:00:00.000Z',
    ].map((text) => new Date(text));
    const keys = times.map((date) => EvaluationRuns.keyFor('0123456789abcdef', false, date));
    assert.deepEqual([...keys].reverse().sort(), keys);
    assert.equal(keys[1], '_evaluations.0123456789abcdef.no-rerank.20260101T000000000Z');
    assert.equal(
      EvaluationRuns.keyFor('0123456789abcdef', true, times[0]),
      '_evaluations.0123456789abcdef.rerank.20251231T235959999Z',
    );
    for (const key of keys) {
      assert.ok(key.startsWith(EvaluationRuns.keyPrefix('0123456789abcdef')));
      assert.ok(key.length <= 59, key);
    }
  });
});

// A run as evaluate.js keeps it after running two queries in two setups (the second query failed
// in the rerank setup).
function evaluatedRun({ cancelled = false } = {}) {
  const { queries } = parseQuerySet(
    lines({ query: 'red planet', relevant: { mars: 2 } }, { query: 'moons of Jupiter', relevant: ['io', 'europa'] }),
  );
  const k = 3;
  const outcome = (ids, query) => ({
    hits: ids.map((id) => ({ id })),
    ids,
    ms: 4,
    figures: queryFigures(ids, query.grades, k),
  });
  return {
    k,
    queries,
    setups: [
      { name: 'docs', namespace: 'docs', rerank: false },
      { name: 'docs + rerank', namespace: 'docs', rerank: true },
    ],
    outcomes: [
      [outcome(['venus', 'mars'], queries[0]), outcome(['io', 'x', 'europa'], queries[1])],
      [outcome(['mars'], queries[0]), cancelled ? undefined : { error: 'Request timed out after 60s' }],
    ],
    cancelled,
  };
}

describe('stored runs', () => {
  const at = new Date('2026-12-17T13:06:04.123Z');

  it('write each setup of a run and read it back with its figures, errors and status', () => {
    for (const cancelled of [false, true]) {
      const run = evaluatedRun({ cancelled });
      const summary = summarizeEvaluation(run);
      const fingerprint = EvaluationRuns.fingerprint(run.queries);
      run.setups.forEach((setup, s) => {
        const key = EvaluationRuns.keyFor(fingerprint, setup.rerank, at);
        const stored = JSON.parse(JSON.stringify(EvaluationRuns.toStored(run, summary, s, { fingerprint, at })));
        const { run: read, note } = EvaluationRuns.parse(key, stored);
        assert.equal(note, undefined);
        assert.equal(read.cancelled, cancelled);
        assert.equal(stored.status, cancelled ? 'cancelled' : 'complete');
        assert.deepEqual(
          [read.namespace, read.setup, read.rerank, read.k, read.fingerprint, read.time, read.queries, read.completed],
          ['docs', setup.name, setup.rerank, 3, fingerprint, at.getTime(), 2, cancelled ? 1 : 2],
        );
        assert.deepEqual(
          { ...read.summary },
          (({ recall, mrr, ndcg, p50, p95, ran, failed }) => ({ recall, mrr, ndcg, p50, p95, ran, failed }))(
            summary.rows[s],
          ),
        );
        assert.deepEqual(
          JSON.parse(JSON.stringify(read.perQuery)),
          stored.per_query.map(({ reciprocal_rank, ...rest }) =>
            reciprocal_rank === undefined ? rest : { ...rest, reciprocalRank: reciprocal_rank },
          ),
        );
      });
    }
  });

  it('hold the per-query figures the run measured', () => {
    const run = evaluatedRun();
    const summary = summarizeEvaluation(run);
    const stored = EvaluationRuns.toStored(run, summary, 1, { fingerprint: '0123456789abcdef', at });
    // mars at rank 1 of a graded set {mars: 2}; the second query failed in this setup.
    assert.deepEqual(JSON.parse(JSON.stringify(stored.per_query)), [
      { query: 'red planet', recall: 1, reciprocal_rank: 1, ndcg: 1 },
      { query: 'moons of Jupiter', error: 'Request timed out after 60s' },
    ]);
    assert.deepEqual(JSON.parse(JSON.stringify(stored.summary)), {
      recall: 1,
      mrr: 1,
      ndcg: 1,
      p50_ms: 4,
      p95_ms: 4,
      queries: 1,
      failed: 1,
    });
  });

  it('skip values that are not a run of their key, with a note naming the key', () => {
    const run = evaluatedRun();
    const fingerprint = EvaluationRuns.fingerprint(run.queries);
    const key = EvaluationRuns.keyFor(fingerprint, false, at);
    const good = JSON.parse(
      JSON.stringify(EvaluationRuns.toStored(run, summarizeEvaluation(run), 0, { fingerprint, at })),
    );
    assert.equal(EvaluationRuns.parse(key, JSON.stringify(good)).note, undefined, 'JSON text of a run is read too');
    const cases = [
      ['a key of another shape', '_evaluations.mine', good, 'not an evaluation run key'],
      [
        'a key with a dotted time',
        `${EvaluationRuns.keyPrefix(fingerprint)}no-rerank.2026-12-17T13:06:04.123Z`,
        good,
        'not an evaluation run key',
      ],
      ['text', key, 'nope', 'not a JSON object'],
      [
        'another fingerprint',
        key,
        { ...good, fingerprint: 'ffffffffffffffff' },
        'its query-set fingerprint is not the one of its key',
      ],
      ['another rerank flag', key, { ...good, rerank: true }, 'its rerank flag is not the one of its key'],
      ['no time', key, { ...good, at: 'soon' }, 'no valid time'],
      ['no namespace', key, { ...good, namespace: 7 }, 'no setup'],
      ['k of 0', key, { ...good, k: 0 }, 'no valid k'],
      ['an unknown status', key, { ...good, status: 'partial' }, 'no status complete or cancelled'],
      ['a negative count', key, { ...good, completed: -1 }, 'no valid query counts'],
      ['no summary', key, { ...good, summary: 'good' }, 'no valid query counts'],
      [
        'a figure above 1',
        key,
        { ...good, summary: { ...good.summary, ndcg: 1.5 } },
        'a summary figure is not a number from 0 to 1',
      ],
      [
        'a figure as text',
        key,
        { ...good, summary: { ...good.summary, recall: '0.5' } },
        'a summary figure is not a number from 0 to 1',
      ],
      [
        'a negative latency',
        key,
        { ...good, summary: { ...good.summary, p95_ms: -1 } },
        'a summary figure is not a number from 0 to 1',
      ],
      ['per-query figures missing', key, { ...good, per_query: {} }, 'no per-query figures'],
      [
        'a per-query entry without figures',
        key,
        { ...good, per_query: [{ query: 'red planet', ndcg: '<b>1</b>' }] },
        'a per-query entry is not a query with its figures or its error',
      ],
      [
        'a per-query entry that is null',
        key,
        { ...good, per_query: [null] },
        'a per-query entry is not a query with its figures or its error',
      ],
    ];
    for (const [name, storedKey, stored, reason] of cases) {
      const { run: read, note } = EvaluationRuns.parse(storedKey, stored);
      assert.equal(read, undefined, name);
      assert.equal(note, `Skipped ${storedKey}: ${reason}`, name);
    }
  });
});
