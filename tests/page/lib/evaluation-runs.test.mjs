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
  // The moment the runs are read back: a day after the run.
  const now = at.getTime() + 24 * 3600 * 1000;

  it('write each setup of a run and read it back with its figures, errors and status', () => {
    for (const cancelled of [false, true]) {
      const run = evaluatedRun({ cancelled });
      const summary = summarizeEvaluation(run);
      const fingerprint = EvaluationRuns.fingerprint(run.queries);
      run.setups.forEach((setup, s) => {
        const key = EvaluationRuns.keyFor(fingerprint, setup.rerank, at);
        const stored = JSON.parse(JSON.stringify(EvaluationRuns.toStored(run, summary, s, { fingerprint, at })));
        const { run: read, note } = EvaluationRuns.parse(key, stored, now);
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
    assert.equal(
      EvaluationRuns.parse(key, JSON.stringify(good), now).note,
      undefined,
      'JSON text of a run is read too',
    );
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
      [
        'a time that is not the one of its key',
        EvaluationRuns.keyFor(fingerprint, false, new Date('2026-12-11T08:00:00.000Z')),
        { ...good, at: '2000-01-01T00:00:00.000Z' },
        'its time, 2000-01-01T00:00:00.000Z, is not the one of its key',
      ],
      [
        'a time a millisecond off its key',
        key,
        { ...good, at: '2026-12-17T13:06:04.124Z' },
        'its time, 2026-12-17T13:06:04.124Z, is not the one of its key',
      ],
      [
        'a time and key further ahead than the clocks can be apart',
        EvaluationRuns.keyFor(fingerprint, false, new Date(now + 5 * 60 * 1000 + 1)),
        { ...good, at: new Date(now + 5 * 60 * 1000 + 1).toISOString() },
        'its time, 2026-12-18T13:11:04.124Z, lies in the future',
      ],
      [
        'a key whose time is no real instant',
        `${EvaluationRuns.keyPrefix(fingerprint)}no-rerank.20260230T130604123Z`,
        { ...good, at: '2026-03-02T13:06:04.123Z' },
        'not an evaluation run key',
      ],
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
      const { run: read, note } = EvaluationRuns.parse(storedKey, stored, now);
      assert.equal(read, undefined, name);
      assert.equal(note, `Skipped ${storedKey}: ${reason}`, name);
    }
    // A long key is quoted by whole characters, never halving an emoji.
    const emojiKey = '\u{1f600}'.repeat(100);
    assert.equal(
      EvaluationRuns.parse(emojiKey, good, now).note,
      `Skipped ${'\u{1f600}'.repeat(79)}\u2026: not an evaluation run key`,
    );
  });

  it('accept a run dated ahead by less than the clocks of two browsers can be apart', () => {
    const run = evaluatedRun();
    const fingerprint = EvaluationRuns.fingerprint(run.queries);
    const ahead = new Date(now + 4 * 60 * 1000);
    const stored = EvaluationRuns.toStored(run, summarizeEvaluation(run), 0, { fingerprint, at: ahead });
    const { run: read, note } = EvaluationRuns.parse(EvaluationRuns.keyFor(fingerprint, false, ahead), stored, now);
    assert.equal(note, undefined);
    assert.equal(read.time, ahead.getTime());
  });

  it('name the setup from the namespace and rerank flag, whatever the value calls it', () => {
    const run = evaluatedRun();
    const fingerprint = EvaluationRuns.fingerprint(run.queries);
    const summary = summarizeEvaluation(run);
    for (const [s, expected] of [
      [0, 'docs'],
      [1, 'docs + rerank'],
    ]) {
      const stored = {
        ...EvaluationRuns.toStored(run, summary, s, { fingerprint, at }),
        setup: 'planted <b>label</b>',
      };
      const key = EvaluationRuns.keyFor(fingerprint, run.setups[s].rerank, at);
      assert.equal(EvaluationRuns.parse(key, stored, now).run.setup, expected);
    }
  });
});

describe('reading the latest runs of a query set', () => {
  const NOW = Date.parse('2026-12-18T12:00:00.000Z');
  const MINUTE = 60 * 1000;
  const run = evaluatedRun();
  const fingerprint = EvaluationRuns.fingerprint(run.queries);
  const summary = summarizeEvaluation(run);
  const keyAt = (time, rerank = false) => EvaluationRuns.keyFor(fingerprint, rerank, new Date(time));

  // A store of the namespace "docs": key -> value.
  function store() {
    const values = new Map();
    return {
      values,
      // A run of setup 0 (or 1 with rerank) at `time`, its value changed by `changes`; its key.
      put(time, { rerank = false, key = keyAt(time, rerank), ...changes } = {}) {
        const at = new Date(time);
        values.set(key, { ...EvaluationRuns.toStored(run, summary, rerank ? 1 : 0, { fingerprint, at }), ...changes });
        return key;
      },
    };
  }

  // 50 keys dated 9999-12-31T23:59, each holding a valid run of January 2000: [{ key, time }].
  function plantAhead(kept) {
    return Array.from({ length: 50 }, (_, i) => {
      const time = `9999-12-31T23:59:00.${String(i).padStart(3, '0')}Z`;
      const key = kept.put(Date.parse('2000-01-01T00:00:00.000Z') + i, { key: keyAt(Date.parse(time)) });
      return { key, time };
    });
  }

  const cases = [
    {
      name: 'keys dated far ahead are skipped unread and hide none of the real runs',
      perFlag: 50,
      fill(kept) {
        const planted = plantAhead(kept);
        kept.put(NOW - MINUTE);
        kept.put(NOW - 60 * MINUTE);
        return {
          times: [NOW - 60 * MINUTE, NOW - MINUTE],
          notes: planted.map(({ key, time }) => `Skipped ${key}: its time, ${time}, lies in the future`),
          left: 0,
          unread: planted.map(({ key }) => key),
        };
      },
    },
    {
      name: 'a run whose key says another time is skipped, and the next older run read in its place',
      perFlag: 2,
      fill(kept) {
        const liar = kept.put(Date.parse('2000-01-01T00:00:00.000Z'), {
          key: keyAt(Date.parse('2026-12-11T08:00:00.000Z')),
        });
        const badTime = kept.put(NOW - 2 * MINUTE, { at: new Date(NOW - 3 * MINUTE).toISOString() });
        kept.put(NOW - MINUTE);
        kept.put(Date.parse('2026-12-01T00:00:00.000Z'));
        kept.put(Date.parse('2026-11-01T00:00:00.000Z'));
        return {
          times: [Date.parse('2026-12-01T00:00:00.000Z'), NOW - MINUTE],
          notes: [
            `Skipped ${badTime}: its time, ${new Date(NOW - 3 * MINUTE).toISOString()}, is not the one of its key`,
            `Skipped ${liar}: its time, 2000-01-01T00:00:00.000Z, is not the one of its key`,
          ],
          left: 1,
        };
      },
    },
    {
      name: 'of thousands of runs the newest are read, per rerank flag',
      perFlag: 50,
      fill(kept) {
        const start = Date.parse('2020-01-01T00:00:00.000Z');
        const oldest = kept.put(start);
        for (let n = 1; n < 3000; n++) kept.put(start + n * MINUTE);
        kept.put(start, { rerank: true });
        return {
          times: [start, ...Array.from({ length: 50 }, (_, i) => start + (2950 + i) * MINUTE)],
          notes: [],
          left: 2950,
          unread: [oldest],
        };
      },
    },
    {
      name: "runs dated ahead within the clocks' skew count; a run that names another namespace does not",
      perFlag: 50,
      fill(kept) {
        kept.put(NOW + 4 * MINUTE);
        const stranger = kept.put(NOW - MINUTE, { namespace: 'beta' });
        return {
          times: [NOW + 4 * MINUTE],
          notes: [`Skipped ${stranger}: its namespace is not the one it is stored in`],
          left: 0,
        };
      },
    },
    {
      name: 'a value that cannot be read is named, and an older run read in its place',
      perFlag: 1,
      fill(kept) {
        const lost = kept.put(NOW - MINUTE);
        kept.put(NOW - 2 * MINUTE);
        kept.put(NOW - 3 * MINUTE);
        return {
          times: [NOW - 2 * MINUTE],
          notes: [`Could not read ${lost}: Store unavailable`],
          left: 1,
          failing: lost,
        };
      },
    },
    {
      name: 'keys of other shapes are named unread',
      perFlag: 50,
      fill(kept) {
        kept.put(NOW - MINUTE);
        const odd = `${EvaluationRuns.keyPrefix(fingerprint)}<img src=x onerror=alert(1)>`;
        kept.values.set(odd, {});
        return { times: [NOW - MINUTE], notes: [`Skipped ${odd}: not an evaluation run key`], left: 0, unread: [odd] };
      },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const kept = store();
      const expected = c.fill(kept);
      const reads = [];
      let reading = 0;
      let mostAtOnce = 0;
      const { runs, notes, left } = await EvaluationRuns.readLatest([...kept.values.keys()], {
        namespace: 'docs',
        now: NOW,
        perFlag: c.perFlag,
        parallel: 3,
        read: async (key) => {
          reads.push(key);
          reading += 1;
          mostAtOnce = Math.max(mostAtOnce, reading);
          await new Promise((resolve) => setImmediate(resolve));
          reading -= 1;
          if (key === expected.failing) throw new Error('Store unavailable');
          return JSON.parse(JSON.stringify(kept.values.get(key)));
        },
      });
      assert.deepEqual(
        Array.from(runs, (r) => r.time).sort((x, y) => x - y),
        expected.times,
      );
      assert.deepEqual([...notes].sort(), [...expected.notes].sort());
      assert.equal(left, expected.left);
      for (const key of expected.unread ?? []) assert.ok(!reads.includes(key), `${key} was read`);
      assert.ok(mostAtOnce <= 3, `${mostAtOnce} reads at once`);
    });
  }
});
