// Relevance judgments as the page keeps them in a namespace's key-value store. No DOM here.
//
// The store has no compare-and-set, so a value that holds several marks loses all but one of
// them when two pages write it at the same moment. Hence a key per mark: no write ever rewrites
// a mark of another id, whatever two pages do at once. A mark's key is never written twice
// either (it names the moment of its write), so a list of the keys alone says which stored
// values have changed, and the index below can spare reading them one by one.
//
//   _judgments.<q>.<i>.<v>    one mark: { "query": normalised query, "id": id,
//                             "grade": 0 | 1 | 2 | null, "updated": ISO 8601 time }. <q> is
//                             TextHash.fnv1a64Hex of the normalised query, <i> that of the id, so
//                             a key is 68 characters however long either is; <v> is the time of
//                             the write, YYYYMMDDTHHMMSSmmmZ (UTC, the same as "updated"), and 4
//                             random hex digits. A write puts a new key and deletes the older
//                             keys of its id; where two remain, the latest <v> is the mark. A null
//                             grade is a removal that hides the grade a record gives the id.
//   _judgments.<q>            a record of the earlier layout, every grade of a query in one value:
//                             { "query", "grades": { id: 0 | 1 | 2 }, "updated" }. Read, never
//                             written; the first mark of its query moves it (below).
//   _judgments.<q>.moved.<c>  such a record moved unchanged, <c> the hash of its JSON text: a key
//                             of its content, so two pages moving it write the same value, and no
//                             mark ever rewrites it.
//   _judgments.index          a copy of the marks, for reading them all at once (JudgmentIndex).
//
// A query's grades: its records, oldest first, each giving every id it holds its grade; then its
// marks over them. Grades: 0 not relevant, 1 relevant, 2 highly relevant. A 0 is a judgment too
// (it is kept and shown), but only ids graded above 0 count as relevant when a query set is made.
// Inside the page a judgment (all of one query) is { key: "_judgments.<q>", query, grades: Map
// id -> grade, updated }, a mark is { key, query, id, grade, updated }.
const Judgments = Object.freeze({
  PREFIX: '_judgments.',
  INDEX_KEY: '_judgments.index',
  GRADES: Object.freeze([0, 1, 2]),
  GRADE_LABELS: Object.freeze(['Not relevant', 'Relevant', 'Highly relevant']),

  // The text two queries are compared by: trimmed, every run of white space one space.
  normalizeQuery(text) {
    return String(text ?? '')
      .trim()
      .replace(/\s+/g, ' ');
  },

  // The key of a query's record in the earlier layout, and the beginning of every key of that
  // query; null for a query that is only white space.
  keyFor(query) {
    const normalized = Judgments.normalizeQuery(query);
    return normalized === '' ? null : Judgments.PREFIX + TextHash.fnv1a64Hex(normalized);
  },

  // The beginning of every key of one id's marks for `query` (null for a blank query).
  markPrefix(query, id) {
    const key = Judgments.keyFor(query);
    return key === null ? null : `${key}.${TextHash.fnv1a64Hex(String(id))}`;
  },

  // The key of a mark written at `updated` (an ISO time) with 4 random hex digits.
  markKey(query, id, updated, random) {
    return `${Judgments.markPrefix(query, id)}.${Judgments.versionAt(updated, random)}`;
  },

  // A mark key's version: the time as YYYYMMDDTHHMMSSmmmZ, then the random digits.
  versionAt(updated, random) {
    return new Date(updated).toISOString().replace(/[-:.]/g, '') + random;
  },

  // The ISO time a version names.
  timeOfVersion(version) {
    const t = /^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)(\d{3})Z/.exec(version);
    return `${t[1]}-${t[2]}-${t[3]}T${t[4]}:${t[5]}:${t[6]}.${t[7]}Z`;
  },

  // The key a record moves to, named by its content: the hashes of the slices of its stored text
  // (textSlices), hashed again when there are several.
  movedKey(
    record,
    sliceHashes = Judgments.textSlices(JSON.stringify(Judgments.toStored(record))).map((slice) =>
      TextHash.fnv1a64Hex(slice),
    ),
  ) {
    const digest = sliceHashes.length === 1 ? sliceHashes[0] : TextHash.fnv1a64Hex(sliceHashes.join(''));
    return `${record.key}.moved.${digest}`;
  },

  // A text in slices short enough to hash one at a time between two turns of the browser (a
  // record of a hundred thousand ids is megabytes long).
  textSlices(text) {
    const slices = [];
    for (let at = 0; at < text.length; at += Judgments.TEXT_SLICE)
      slices.push(text.slice(at, at + Judgments.TEXT_SLICE));
    return slices;
  },
  TEXT_SLICE: 100_000,

  // Whether two records hold the same query, time and grades.
  sameRecord(a, b) {
    if (a.query !== b.query || a.updated !== b.updated || a.grades.size !== b.grades.size) return false;
    for (const [id, grade] of a.grades) if (b.grades.get(id) !== grade) return false;
    return true;
  },

  // What a key holds by its shape: { kind: 'record' | 'moved' | 'mark' | 'index', queryKey,
  // markPrefix, version } (the last two for marks), or null for a key that is none of the page's.
  keyKind(key) {
    if (key === Judgments.INDEX_KEY) return { kind: 'index' };
    const shape =
      /^(_judgments\.[0-9a-f]{16})(?:(\.[0-9a-f]{16})\.(\d{8}T\d{9}Z[0-9a-f]{4})|\.moved\.[0-9a-f]{16})?$/.exec(key);
    if (!shape) return null;
    const [, queryKey, idPart, version] = shape;
    if (idPart) return { kind: 'mark', queryKey, markPrefix: queryKey + idPart, version };
    return { kind: key === queryKey ? 'record' : 'moved', queryKey };
  },

  // A stored value read back: { judgment } for a record, { mark } for a mark, or { note } saying
  // why it was skipped. The note names the key and is plain text for the page to show as text;
  // nothing of the value is trusted.
  parse(key, stored) {
    const skip = (reason) => StoredValue.skip(key, reason);
    const kind = Judgments.keyKind(key);
    if (!kind || kind.kind === 'index') return skip('not a judgment key');
    const value = StoredValue.objectOf(stored);
    if (!value) return skip('not a JSON object');
    if (typeof value.query !== 'string' || Judgments.normalizeQuery(value.query) === '') return skip('no query');
    const query = Judgments.normalizeQuery(value.query);
    // A value copied under another key would show its marks on the wrong query or id.
    if (Judgments.keyFor(query) !== kind.queryKey) return skip('the key is not the one of its query');
    if (typeof value.updated !== 'string' || !Number.isFinite(Date.parse(value.updated))) {
      return skip('no valid time of the last change');
    }
    if (kind.kind === 'mark') return Judgments.parseMark(key, kind, value, query, skip);
    if (value.grades === null || typeof value.grades !== 'object' || Array.isArray(value.grades)) {
      return skip('no grades object');
    }
    // A plain loop with the grades spelled out: a record may hold a hundred thousand ids.
    const grades = new Map();
    for (const id of Object.keys(value.grades)) {
      const grade = value.grades[id];
      if (id === '') return skip('an empty id');
      if (grade !== 0 && grade !== 1 && grade !== 2) {
        return skip(`the grade of ${StoredValue.quoted(id)} is not 0, 1 or 2`);
      }
      grades.set(id, grade);
    }
    return { judgment: { key: kind.queryKey, query, grades, updated: value.updated } };
  },

  parseMark(key, kind, value, query, skip) {
    if (typeof value.id !== 'string' || value.id === '') return skip('no id');
    if (Judgments.markPrefix(query, value.id) !== kind.markPrefix) return skip('the key is not the one of its id');
    if (Date.parse(value.updated) !== Date.parse(Judgments.timeOfVersion(kind.version))) {
      return skip('the key is not the one of its time');
    }
    if (value.grade !== null && !Judgments.GRADES.includes(value.grade)) {
      return skip(`the grade of ${StoredValue.quoted(value.id)} is not 0, 1, 2 or null`);
    }
    return { mark: { key, query, id: value.id, grade: value.grade, updated: Judgments.timeOfVersion(kind.version) } };
  },

  // The value of a mark: `grade` null removes the id.
  markValue(query, id, grade, updated) {
    return { query: Judgments.normalizeQuery(query), id, grade, updated };
  },

  // The grades of `query` from what is stored of it: records oldest first, then marks over them
  // (of two marks of one id, the later). Items of another query (a hash collision) are left out;
  // with `query` null the query is that of the latest item. Null when no id is left graded.
  combine(query, records, marks) {
    const items = [...records, ...marks];
    const latest = (x, y) => (Date.parse(y.updated) > Date.parse(x.updated) ? y : x);
    const normalized = query === null ? items.reduce(latest, items[0])?.query : Judgments.normalizeQuery(query);
    const own = (item) => item.query === normalized;
    const grades = new Map();
    records
      .filter(own)
      .sort((x, y) => Date.parse(x.updated) - Date.parse(y.updated))
      .forEach((record) => record.grades.forEach((grade, id) => grades.set(id, grade)));
    marks
      .filter(own)
      .sort((x, y) => StoredValue.compareText(x.key, y.key))
      .forEach((mark) => (mark.grade === null ? grades.delete(mark.id) : grades.set(mark.id, mark.grade)));
    if (grades.size === 0) return null;
    const updated = items.filter(own).reduce(latest).updated;
    return { key: Judgments.keyFor(normalized), query: normalized, grades, updated };
  },

  // Listed key names by query: { queries: Map queryKey -> { record, moved, marks, superseded },
  // index, notes }. record is the key of the query's record in the earlier layout (or null),
  // moved the keys of its moved records, marks the latest key of each id's marks and superseded
  // the older ones; index says whether the index is listed; notes name every key under the prefix
  // that is none of the page's.
  groupKeys(keys) {
    const queries = new Map();
    const notes = [];
    let index = false;
    const latest = new Map();
    const superseded = [];
    for (const key of keys) {
      const kind = Judgments.keyKind(key);
      if (!kind) {
        notes.push(StoredValue.skip(key, 'not a judgment key').note);
        continue;
      }
      if (kind.kind === 'index') {
        index = true;
        continue;
      }
      if (!queries.has(kind.queryKey))
        queries.set(kind.queryKey, { record: null, moved: [], marks: [], superseded: [] });
      const keysOf = queries.get(kind.queryKey);
      if (kind.kind === 'record') keysOf.record = key;
      else if (kind.kind === 'moved') keysOf.moved.push(key);
      else {
        const before = latest.get(kind.markPrefix);
        if (before === undefined || before < key) {
          if (before !== undefined) superseded.push(before);
          latest.set(kind.markPrefix, key);
        } else superseded.push(key);
      }
    }
    for (const key of latest.values()) queries.get(Judgments.keyKind(key).queryKey).marks.push(key);
    for (const key of superseded) queries.get(Judgments.keyKind(key).queryKey).superseded.push(key);
    return { queries, index, notes };
  },

  // The judgment after `id` got `grade` for `query`, as a view follows a mark it has been told of:
  // a new object, `judgment` (null when the query had none) is left as it was. A judgment of
  // another query (a hash collision) is not merged into.
  withGrade(judgment, query, id, grade, now = new Date()) {
    const normalized = Judgments.normalizeQuery(query);
    if (normalized === '') throw new TypeError('a judgment needs a query');
    if (typeof id !== 'string' || id === '') throw new TypeError('a judgment needs an id');
    if (!Judgments.GRADES.includes(grade)) throw new TypeError(`grade ${grade} is not 0, 1 or 2`);
    const kept = judgment && judgment.query === normalized ? judgment.grades : [];
    const grades = new Map(kept);
    grades.set(id, grade);
    return { key: Judgments.keyFor(normalized), query: normalized, grades, updated: now.toISOString() };
  },

  // The judgment without `id`'s grade, or null when none is left (the query then leaves the list).
  withoutGrade(judgment, id, now = new Date()) {
    const grades = new Map(judgment.grades);
    grades.delete(id);
    if (grades.size === 0) return null;
    return { ...judgment, grades, updated: now.toISOString() };
  },

  // A record's value as stored. Object.fromEntries defines every id as an own property, so an id
  // such as "__proto__" is kept like any other.
  toStored(judgment) {
    return { query: judgment.query, grades: Object.fromEntries(judgment.grades), updated: judgment.updated };
  },

  // One row per judged query for the Judgments panel, the latest change first.
  panelRows(judgments) {
    return judgments
      .map((j) => ({ key: j.key, query: j.query, judged: j.grades.size, updated: j.updated }))
      .sort((x, y) => Date.parse(y.updated) - Date.parse(x.updated) || StoredValue.compareText(x.query, y.query));
  },

  // The judged set as the JSON Lines Evaluate reads, one query a line in text order, with graded
  // `relevant` objects (0s included, as judged). A query none of whose ids is graded above 0
  // cannot be evaluated, so it is left out and counted.
  querySetJsonLines(judgments) {
    const usable = judgments.filter((j) => [...j.grades.values()].some((grade) => grade > 0));
    const lines = usable
      .sort((x, y) => StoredValue.compareText(x.query, y.query))
      .map((j) => JSON.stringify({ query: j.query, relevant: Object.fromEntries(j.grades) }));
    return { text: lines.map((line) => `${line}\n`).join(''), leftOut: judgments.length - usable.length };
  },
});
