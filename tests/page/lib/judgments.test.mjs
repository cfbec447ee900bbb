// Relevance judgments kept in the store: one bounded key per query after normalising its text,
// values read back defensively, grades set and removed without touching the value read, and the
// judged set turned into the JSON Lines that Evaluate reads.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/judgments.js');
const Judgments = get('Judgments');
const parseQuerySet = get('QuerySet.parseQuerySet');

const T0 = new Date('2026-12-01T10:00:00.000Z');
const T1 = new Date('2026-12-02T10:00:00.000Z');
const grades = (judgment) => (judgment === null ? null : Object.fromEntries(judgment.grades));

describe('judgment keys', () => {
  it('names a query by its text after trimming and collapsing white space, in a key of fixed length', () => {
    const key = Judgments.keyFor('What is ML?');
    assert.match(key, /^_judgments\.[0-9a-f]{16}$/);
    for (const same of ['  What is ML?', 'What is ML?\n', 'What\tis   ML?', 'What\u00a0is\r\nML?']) {
      assert.equal(Judgments.normalizeQuery(same), 'What is ML?', JSON.stringify(same));
      assert.equal(Judgments.keyFor(same), key, JSON.stringify(same));
    }
    // Only white space is folded: case and punctuation are part of what was asked.
    for (const other of ['what is ML?', 'What is ML', 'Whatis ML?'])
      assert.notEqual(Judgments.keyFor(other), key, other);
    assert.equal(Judgments.keyFor('x'.repeat(100_000)).length, key.length);
    for (const blank of ['', '   ', '\n\t', null, undefined]) assert.equal(Judgments.keyFor(blank), null);
  });

  it('gives every write of a mark a key of its own, under the keys of its query and id, of fixed length', () => {
    const key = Judgments.keyFor('What is ML?');
    const prefix = Judgments.markPrefix('  What  is ML?', 'doc-1');
    assert.match(prefix, /^_judgments\.[0-9a-f]{16}\.[0-9a-f]{16}$/);
    assert.ok(prefix.startsWith(`${key}.`));
    // Ids are compared exactly: case, spaces and markup are part of an id.
    for (const other of ['Doc-1', 'doc-1 ', 'doc-2', '<b>doc-1</b>'])
      assert.notEqual(Judgments.markPrefix('What is ML?', other), prefix, other);
    assert.notEqual(Judgments.markPrefix('What is ML', 'doc-1'), prefix);
    assert.equal(Judgments.markPrefix('q', 'x'.repeat(100_000)).length, prefix.length);
    assert.equal(Judgments.markPrefix('  ', 'doc-1'), null);
    // The write's UTC time to the millisecond, then the random digits: keys sort by time.
    const mark = Judgments.markKey('What is ML?', 'doc-1', '2026-12-01T10:00:05.007Z', '0a1f');
    assert.equal(mark, `${prefix}.20261201T100005007Z0a1f`);
    assert.equal(Judgments.timeOfVersion('20261201T100005007Z0a1f'), '2026-12-01T10:00:05.007Z');
    assert.ok(mark < Judgments.markKey('What is ML?', 'doc-1', '2026-12-01T10:00:05.008Z', '0000'));
    assert.equal(Judgments.markKey('q', 'x'.repeat(100_000), T0, 'ffff').length, mark.length);
  });

  it('tells each kind of key by its shape, and no other key', () => {
    const key = Judgments.keyFor('q');
    const moved = Judgments.movedKey({ key, query: 'q', grades: new Map([['a', 1]]), updated: T0.toISOString() });
    const mark = Judgments.markKey('q', 'a', T0, '00ff');
    const version = '20261201T100000000Z00ff';
    const cases = [
      [key, 'record'],
      [mark, 'mark'],
      [moved, 'moved'],
      ['_judgments.index', 'index'],
      [Judgments.markPrefix('q', 'a'), null],
      [`${Judgments.markPrefix('q', 'a')}.20261201T100000000Z`, null],
      [`${Judgments.markPrefix('q', 'a')}.20261201T100000000Z00FF`, null],
      [`${mark}.extra`, null],
      [`${key}.moved.0123456789ABCDEF`, null],
      [`${key}.moved`, null],
      [`${key}.0123456789abcde.${version}`, null],
      [`${key}x`, null],
      ['_judgments.mine', null],
      ['_judgments.index.old', null],
      [key.toUpperCase(), null],
      ['_evaluations.0123456789abcdef', null],
    ];
    for (const [name, kind] of cases) {
      const found = Judgments.keyKind(name);
      assert.equal(found?.kind ?? null, kind, name);
      if (kind && kind !== 'index') assert.equal(found.queryKey, key, name);
    }
    assert.equal(Judgments.keyKind(mark).markPrefix, Judgments.markPrefix('q', 'a'));
    assert.equal(Judgments.keyKind(mark).version, version);
    assert.match(moved, /^_judgments\.[0-9a-f]{16}\.moved\.[0-9a-f]{16}$/);
    // A record moved is named by its content: the same record by the same key, another by another.
    const same = { key, query: 'q', grades: new Map([['a', 1]]), updated: T0.toISOString() };
    assert.equal(Judgments.movedKey(same), moved);
    assert.notEqual(Judgments.movedKey({ ...same, grades: new Map([['a', 2]]) }), moved);
    assert.notEqual(Judgments.movedKey({ ...same, updated: T1.toISOString() }), moved);
    // A record of many ids is hashed by slices: a change in any slice names another key.
    const ids = Array.from({ length: 20_000 }, (_, i) => [`doc-${i}`, 1]);
    const big = { key, query: 'q', grades: new Map(ids), updated: T0.toISOString() };
    const text = JSON.stringify(Judgments.toStored(big));
    const slices = Judgments.textSlices(text);
    assert.ok(slices.length > 2);
    assert.equal(slices.join(''), text);
    assert.ok(slices.every((slice) => slice.length <= Judgments.TEXT_SLICE));
    const changedAt = (at) => ({ ...big, grades: new Map(ids.map(([id], i) => [id, i === at ? 2 : 1])) });
    const names = [big, changedAt(0), changedAt(10_000), changedAt(19_999)].map((r) => Judgments.movedKey(r));
    assert.equal(new Set(names).size, 4);
    assert.match(names[0], /^_judgments\.[0-9a-f]{16}\.moved\.[0-9a-f]{16}$/);
  });

  it('tells a record unchanged from one changed in its query, time or any grade', () => {
    const record = (grades, updated = T0.toISOString(), query = 'q') => ({
      key: Judgments.keyFor(query),
      query,
      grades: new Map(Object.entries(grades)),
      updated,
    });
    const base = record({ a: 1, b: 0 });
    const cases = [
      ['the same, read again', record({ a: 1, b: 0 }), true],
      ['the same in another order', record({ b: 0, a: 1 }), true],
      ['a grade changed', record({ a: 1, b: 2 }), false],
      ['an id added', record({ a: 1, b: 0, c: 1 }), false],
      ['an id removed', record({ a: 1 }), false],
      ['an id replaced', record({ a: 1, c: 0 }), false],
      ['another time', record({ a: 1, b: 0 }, T1.toISOString()), false],
    ];
    for (const [name, other, same] of cases) {
      assert.equal(Judgments.sameRecord(base, other), same, name);
      assert.equal(Judgments.sameRecord(other, base), same, name);
    }
  });
});

describe('stored judgments read back', () => {
  const query = 'moons of Jupiter';
  const key = Judgments.keyFor(query);
  const good = { query, grades: { 'trivia-10': 2, 'trivia-26': 1, 'trivia-3': 0 }, updated: T0.toISOString() };

  const markKey = Judgments.markKey(query, 'trivia-10', T1, '7e57');
  const goodMark = Judgments.markValue(query, 'trivia-10', 2, T1.toISOString());

  it('reads the records the page wrote and moves, as an object or as the JSON text of one', () => {
    const moved = Judgments.movedKey({
      key,
      query,
      grades: new Map(Object.entries(good.grades)),
      updated: good.updated,
    });
    for (const [storedKey, stored] of [
      [key, good],
      [key, JSON.stringify(good)],
      [key, { ...good, query: `  moons  of\nJupiter ` }],
      [moved, good],
    ]) {
      const { judgment, mark, note } = Judgments.parse(storedKey, stored);
      assert.equal(note, undefined);
      assert.equal(mark, undefined);
      assert.equal(judgment.key, key, 'a moved record is of its query like any other');
      assert.equal(judgment.query, query);
      assert.deepEqual(grades(judgment), good.grades);
      assert.equal(judgment.updated, good.updated);
    }
  });

  it('reads the marks the page writes, a removal included', () => {
    for (const [stored, grade] of [
      [goodMark, 2],
      [JSON.stringify(goodMark), 2],
      [Judgments.markValue(`  moons of  Jupiter`, 'trivia-10', 0, T1.toISOString()), 0],
      [Judgments.markValue(query, 'trivia-10', null, T1.toISOString()), null],
    ]) {
      const { judgment, mark, note } = Judgments.parse(markKey, stored);
      assert.equal(note, undefined);
      assert.equal(judgment, undefined);
      assert.deepEqual({ ...mark }, { key: markKey, query, id: 'trivia-10', grade, updated: T1.toISOString() });
    }
  });

  it('skips anything else with a note naming the key and the reason', () => {
    const cases = [
      ['text that is not JSON', key, '{"query": ', 'not a JSON object'],
      ['a list', key, [good], 'not a JSON object'],
      ['null', key, null, 'not a JSON object'],
      ['a number', key, 3, 'not a JSON object'],
      ['no query', key, { ...good, query: undefined }, 'no query'],
      ['a blank query', key, { ...good, query: '  ' }, 'no query'],
      [
        'another query than the key is of',
        key,
        { ...good, query: 'moons of Saturn' },
        'the key is not the one of its query',
      ],
      ['grades as a list', key, { ...good, grades: ['trivia-10'] }, 'no grades object'],
      ['a grade of 3', key, { ...good, grades: { a: 3 } }, 'the grade of a is not 0, 1 or 2'],
      ['a grade as text', key, { ...good, grades: { a: '1' } }, 'the grade of a is not 0, 1 or 2'],
      ['a fractional grade', key, { ...good, grades: { a: 1.5 } }, 'the grade of a is not 0, 1 or 2'],
      ['an empty id', key, { ...good, grades: { '': 1 } }, 'an empty id'],
      ['no time', key, { ...good, updated: undefined }, 'no valid time of the last change'],
      ['a time that is no time', key, { ...good, updated: 'yesterday' }, 'no valid time of the last change'],
      ['a key of another shape', '_judgments.mine', good, 'not a judgment key'],
      ['a key in capitals', key.toUpperCase(), good, 'not a judgment key'],
      ['a record under a mark key', markKey, good, 'no id'],
      ['a mark under a record key', key, goodMark, 'no grades object'],
      ['a mark that is not JSON', markKey, '<b>2</b>', 'not a JSON object'],
      [
        'a mark of another query',
        markKey,
        { ...goodMark, query: 'moons of Saturn' },
        'the key is not the one of its query',
      ],
      ['a mark of another id', markKey, { ...goodMark, id: 'trivia-26' }, 'the key is not the one of its id'],
      ['a mark without an id', markKey, { ...goodMark, id: '' }, 'no id'],
      ['a mark with a numeric id', markKey, { ...goodMark, id: 10 }, 'no id'],
      [
        'a mark without a grade',
        markKey,
        { ...goodMark, grade: undefined },
        'the grade of trivia-10 is not 0, 1, 2 or null',
      ],
      ['a mark graded 3', markKey, { ...goodMark, grade: 3 }, 'the grade of trivia-10 is not 0, 1, 2 or null'],
      ['a mark graded "1"', markKey, { ...goodMark, grade: '1' }, 'the grade of trivia-10 is not 0, 1, 2 or null'],
      ['a mark without a time', markKey, { ...goodMark, updated: 'soon' }, 'no valid time of the last change'],
      [
        'a mark of another time',
        markKey,
        { ...goodMark, updated: T0.toISOString() },
        'the key is not the one of its time',
      ],
      ['the index', '_judgments.index', goodMark, 'not a judgment key'],
    ];
    for (const [name, storedKey, stored, reason] of cases) {
      const { judgment, mark, note } = Judgments.parse(storedKey, stored);
      assert.equal(judgment, undefined, name);
      assert.equal(mark, undefined, name);
      assert.equal(note, `Skipped ${storedKey}: ${reason}`, name);
    }
    const longKey = `_judgments.${'<b>x</b>'.repeat(1000)}`;
    const { note } = Judgments.parse(longKey, good);
    assert.equal(note, `Skipped ${longKey.slice(0, 79)}\u2026: not a judgment key`);
  });
});

describe("a query's grades from its records and marks", () => {
  const query = 'red planet';
  const at = (day) => `2026-12-0${day}T10:00:00.000Z`;
  const record = (day, entries, of = query) => ({
    key: Judgments.keyFor(of),
    query: of,
    grades: new Map(Object.entries(entries)),
    updated: at(day),
  });
  const mark = (day, id, grade, of = query) => ({
    key: Judgments.markKey(of, id, at(day), '0000'),
    query: of,
    id,
    grade,
    updated: at(day),
  });

  it('takes records oldest first, then every mark over them', () => {
    const cases = [
      // [name, records, marks, expected grades, expected time]
      ['one record', [record(1, { a: 1, b: 0 })], [], { a: 1, b: 0 }, at(1)],
      ['marks alone', [], [mark(2, 'a', 2), mark(1, 'b', 0)], { a: 2, b: 0 }, at(2)],
      [
        'two records, in any order: the later one wins for its ids',
        [record(3, { a: 2 }), record(1, { a: 1, b: 1 })],
        [],
        { a: 2, b: 1 },
        at(3),
      ],
      [
        'a mark changes, adds and removes, older than the record or not',
        [record(5, { a: 1, b: 1, c: 1 })],
        [mark(2, 'a', 2), mark(6, 'b', null), mark(1, 'd', 0)],
        { a: 2, c: 1, d: 0 },
        at(6),
      ],
      ['a removal of an id no record holds', [], [mark(2, 'a', 1), mark(3, 'b', null)], { a: 1 }, at(3)],
      ['two marks of one id: the later one', [], [mark(3, 'a', 2), mark(1, 'a', 0)], { a: 2 }, at(3)],
      [
        'items of another query under the same hash are none of its',
        [record(1, { a: 1 }), record(4, { a: 0, z: 2 }, 'other')],
        [mark(5, 'a', null, 'other'), mark(2, 'b', 2)],
        { a: 1, b: 2 },
        at(2),
      ],
    ];
    for (const [name, records, marks, expected, updated] of cases) {
      const judgment = Judgments.combine(query, records, marks);
      assert.deepEqual(grades(judgment), expected, name);
      assert.equal(judgment.key, Judgments.keyFor(query), name);
      assert.equal(judgment.query, query, name);
      assert.equal(judgment.updated, updated, name);
    }
  });

  it('has no judgment once every id is removed, and takes the query of the latest item when none is given', () => {
    assert.equal(Judgments.combine(query, [record(1, { a: 1 })], [mark(2, 'a', null)]), null);
    assert.equal(Judgments.combine(query, [], []), null);
    assert.equal(Judgments.combine(null, [], []), null);
    const judgment = Judgments.combine(null, [record(1, { a: 1 }, 'older text')], [mark(2, 'b', 1)]);
    assert.equal(judgment.query, query);
    assert.deepEqual(grades(judgment), { b: 1 });
  });

  it("groups listed keys by query, the latest mark of each id apart, and notes those that are none of the page's", () => {
    const one = Judgments.keyFor('one');
    const two = Judgments.keyFor('two');
    const moved = Judgments.movedKey(record(1, { a: 1 }, 'one'));
    const [a1, a2, a3] = [1, 2, 3].map((day) => Judgments.markKey('one', 'a', at(day), 'beef'));
    const b = Judgments.markKey('two', 'b', at(1), '0000');
    const c = Judgments.markKey('one', 'c', at(1), '0000');
    const keys = [one, b, a2, moved, '_judgments.by-hand', a3, '_judgments.index', a1, c, `${two}.x`];
    const { queries, index, notes } = Judgments.groupKeys(keys);
    assert.deepEqual(
      [...queries].map(([queryKey, keysOf]) => [queryKey, JSON.parse(JSON.stringify(keysOf))]),
      [
        [one, { record: one, moved: [moved], marks: [a3, c], superseded: [a2, a1] }],
        [two, { record: null, moved: [], marks: [b], superseded: [] }],
      ],
    );
    assert.equal(index, true);
    assert.equal(Judgments.groupKeys([one]).index, false);
    assert.deepEqual(
      [...notes],
      ['Skipped _judgments.by-hand: not a judgment key', `Skipped ${two}.x: not a judgment key`],
    );
  });
});

describe('marking and unmarking', () => {
  it('sets, changes and removes grades on a new judgment each time, and drops the key with the last', () => {
    const steps = [
      // [change, expected grades after it]
      [(j) => Judgments.withGrade(j, ' red  planet ', 'a', 2, T0), { a: 2 }],
      [(j) => Judgments.withGrade(j, 'red planet', 'b', 0, T0), { a: 2, b: 0 }],
      [(j) => Judgments.withGrade(j, 'red planet', 'a', 1, T1), { a: 1, b: 0 }],
      [(j) => Judgments.withoutGrade(j, 'b', T1), { a: 1 }],
      [(j) => Judgments.withoutGrade(j, 'not judged', T1), { a: 1 }],
      [(j) => Judgments.withoutGrade(j, 'a', T1), null],
    ];
    let judgment = null;
    for (const [change, expected] of steps) {
      const before = grades(judgment);
      const next = change(judgment);
      assert.deepEqual(grades(judgment), before, 'the judgment read is left as it was');
      assert.deepEqual(grades(next), expected);
      if (next) {
        assert.equal(next.key, Judgments.keyFor('red planet'));
        assert.equal(next.query, 'red planet');
      }
      judgment = next;
    }
  });

  it('stamps the change time, starts afresh over another query, and refuses what is no judgment', () => {
    const first = Judgments.withGrade(null, 'q', 'a', 1, T0);
    assert.equal(first.updated, T0.toISOString());
    assert.equal(Judgments.withGrade(first, 'q', 'b', 1, T1).updated, T1.toISOString());
    // A judgment of another query under the same key (a hash collision) is replaced, not merged.
    assert.deepEqual(grades(Judgments.withGrade(first, 'other', 'b', 2, T1)), { b: 2 });
    for (const [query, id, grade] of [
      ['q', 'a', 3],
      ['q', 'a', -1],
      ['q', 'a', '2'],
      ['q', '', 1],
      ['q', 7, 1],
      ['  ', 'a', 1],
    ]) {
      assert.throws(
        () => Judgments.withGrade(null, query, id, grade, T0),
        { name: 'TypeError' },
        `${query} ${id} ${grade}`,
      );
    }
  });

  it('stores any id as an own property and reads it back, "__proto__" included', () => {
    let judgment = null;
    for (const [id, grade] of [
      ['__proto__', 2],
      ['constructor', 1],
      ['toString', 0],
      ['a.b c', 1],
    ]) {
      judgment = Judgments.withGrade(judgment, 'odd ids', id, grade, T0);
    }
    const stored = JSON.parse(JSON.stringify(Judgments.toStored(judgment)));
    const { judgment: read } = Judgments.parse(judgment.key, stored);
    assert.deepEqual(
      Array.from(read.grades, ([id, grade]) => [id, grade]),
      [
        ['__proto__', 2],
        ['constructor', 1],
        ['toString', 0],
        ['a.b c', 1],
      ],
    );
  });
});

describe('the judged set', () => {
  const judged = [
    Judgments.withGrade(Judgments.withGrade(null, 'zebra stripes', 'z1', 2, T0), 'zebra stripes', 'z2', 0, T0),
    Judgments.withGrade(null, 'only misses', 'm1', 0, T1),
    Judgments.withGrade(Judgments.withGrade(null, 'apple pie', 'a1', 1, T0), 'apple pie', 'a2', 2, T1),
  ];

  it('becomes JSON Lines that Evaluate reads back as the same graded queries', () => {
    const { text, leftOut } = Judgments.querySetJsonLines(judged);
    assert.equal(
      text,
      '{"query":"apple pie","relevant":{"a1":1,"a2":2}}\n{"query":"zebra stripes","relevant":{"z1":2,"z2":0}}\n',
    );
    assert.equal(leftOut, 1, 'a query with no id graded above 0 cannot be evaluated');
    const { queries, problems } = parseQuerySet(text);
    assert.equal(problems.length, 0);
    assert.deepEqual(
      Array.from(queries, (q) => [q.query, Object.fromEntries(q.grades), q.graded]),
      [
        ['apple pie', { a1: 1, a2: 2 }, true],
        ['zebra stripes', { z1: 2 }, true],
      ],
    );
  });

  it('lists one panel row per query, the latest change first', () => {
    assert.deepEqual(
      Array.from(Judgments.panelRows(judged), (row) => [row.query, row.judged, row.updated]),
      [
        ['apple pie', 2, T1.toISOString()],
        ['only misses', 1, T1.toISOString()],
        ['zebra stripes', 2, T0.toISOString()],
      ],
    );
  });
});
