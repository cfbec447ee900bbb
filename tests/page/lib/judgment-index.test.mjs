// The index of marks: what it is built from comes back from it, key for key, and anything in it
// that is not of the shape the page writes is skipped, so that its key is read itself.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/judgment-index.js');
const JudgmentIndex = get('JudgmentIndex');
const Judgments = get('Judgments');

const T0 = '2026-12-01T10:00:00.000Z';
const T1 = '2026-12-02T10:00:00.007Z';
const mark = (query, id, grade, updated, random = '0000') => ({
  key: Judgments.markKey(query, id, updated, random),
  query,
  id,
  grade,
  updated,
});
const marksOf = (stored) => [...JudgmentIndex.marksOf(JudgmentIndex.read(stored).queries)].map((m) => ({ ...m }));

describe('the index of marks', () => {
  it('gives back every mark it was built from, key for key, through JSON', () => {
    const marks = [
      mark('red planet', 'mars', 2, T0),
      mark('red planet', '<b>x</b>', null, T1, 'ffff'),
      mark('moons of Jupiter', '__proto__', 0, T1),
      mark('moons of Jupiter', 'a.b c', 1, T0, '0a0a'),
    ];
    const stored = JSON.parse(JSON.stringify(JudgmentIndex.build(marks, new Date(T1))));
    assert.equal(stored.written, T1);
    assert.deepEqual(
      stored.queries.map((entry) => entry.query),
      ['red planet', 'moons of Jupiter'],
    );
    assert.deepEqual(marksOf(stored), marks);
    assert.deepEqual(marksOf(JSON.stringify(stored)), marks, 'an index kept as JSON text');
  });

  it('is no index when it is not an object with a list of queries', () => {
    for (const stored of [null, 'text', '{"queries": {}}', [], { queries: 'x' }, { marks: [] }]) {
      assert.equal(
        JudgmentIndex.read(stored).note,
        'Skipped _judgments.index: not an index of marks',
        JSON.stringify(stored),
      );
    }
  });

  it('skips each entry that is not of the shape the page writes, and keeps the others', () => {
    const good = ['a', 1, '20261201T100000000Z0000'];
    const cases = [
      // [name, entry of queries, marks it yields]
      ['a good entry', { query: 'q', marks: [good] }, 1],
      ['a query not normalised', { query: ' q ', marks: [good] }, 0],
      ['a blank query', { query: '', marks: [good] }, 0],
      ['no query', { marks: [good] }, 0],
      ['marks not a list', { query: 'q', marks: { a: 1 } }, 0],
      ['an entry that is no object', 'q', 0],
      ['an empty id', { query: 'q', marks: [['', 1, good[2]], good] }, 1],
      ['a numeric id', { query: 'q', marks: [[7, 1, good[2]], good] }, 1],
      ['a grade of 3', { query: 'q', marks: [['a', 3, good[2]], good] }, 1],
      ['a grade as text', { query: 'q', marks: [['a', '1', good[2]], good] }, 1],
      ['a version without digits', { query: 'q', marks: [['a', 1, '20261201T100000000Z'], good] }, 1],
      ['a version in capitals', { query: 'q', marks: [['a', 1, '20261201T100000000Z00FF'], good] }, 1],
      ['a version of no real time', { query: 'q', marks: [['a', 1, '20261341T100000000Z0000'], good] }, 1],
      ['a mark that is no list', { query: 'q', marks: ['a', good] }, 1],
    ];
    for (const [name, entry, kept] of cases) {
      const yielded = [...JudgmentIndex.marksOf([entry])];
      assert.equal(yielded.filter((m) => !m.skipped).length, kept, name);
      assert.ok(yielded.length > kept || name === 'a good entry', `${name}: the bad one is counted as skipped`);
    }
    const [kept] = [...JudgmentIndex.marksOf([{ query: 'q', marks: [good] }])];
    assert.equal(kept.key, Judgments.markKey('q', 'a', '2026-12-01T10:00:00.000Z', '0000'));
    assert.equal(kept.updated, '2026-12-01T10:00:00.000Z');
  });
});
