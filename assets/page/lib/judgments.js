// Relevance judgments as the page keeps them in a namespace's key-value store: one key per judged
// query, holding the query's text and the grade of every id judged for it. No DOM here.
//
//   key    "_judgments." + TextHash.fnv1a64Hex(normalised query): 27 characters, however long the
//          query, so a key never outgrows what a store accepts
//   value  { "query": normalised query, "grades": { id: 0 | 1 | 2 }, "updated": ISO 8601 time }
//
// Grades: 0 not relevant, 1 relevant, 2 highly relevant. A 0 is a judgment too (it is kept and
// shown), but only ids graded above 0 count as relevant when a query set is made.
// Inside the page a judgment is { key, query, grades: Map id -> grade, updated }.
const Judgments = Object.freeze({
  PREFIX: '_judgments.',
  GRADES: Object.freeze([0, 1, 2]),
  GRADE_LABELS: Object.freeze(['Not relevant', 'Relevant', 'Highly relevant']),

  // The text two queries are compared by: trimmed, every run of white space one space.
  normalizeQuery(text) {
    return String(text ?? '')
      .trim()
      .replace(/\s+/g, ' ');
  },

  // The key a query's judgments live under; null for a query that is only white space.
  keyFor(query) {
    const normalized = Judgments.normalizeQuery(query);
    return normalized === '' ? null : Judgments.PREFIX + TextHash.fnv1a64Hex(normalized);
  },

  // A stored value read back: { judgment } or { note } saying why it was skipped. The note names
  // the key and is plain text for the page to show as text; nothing of the value is trusted.
  parse(key, stored) {
    const skip = (reason) => StoredValue.skip(key, reason);
    if (!/^_judgments\.[0-9a-f]{16}$/.test(key)) return skip('not a judgment key');
    const value = StoredValue.objectOf(stored);
    if (!value) return skip('not a JSON object');
    if (typeof value.query !== 'string' || Judgments.normalizeQuery(value.query) === '') return skip('no query');
    const query = Judgments.normalizeQuery(value.query);
    // A value copied under another key would show its marks on the wrong query.
    if (Judgments.keyFor(query) !== key) return skip('the key is not the one of its query');
    if (value.grades === null || typeof value.grades !== 'object' || Array.isArray(value.grades)) {
      return skip('no grades object');
    }
    const grades = new Map();
    for (const [id, grade] of Object.entries(value.grades)) {
      if (id === '') return skip('an empty id');
      if (!Judgments.GRADES.includes(grade)) return skip(`the grade of ${StoredValue.quoted(id)} is not 0, 1 or 2`);
      grades.set(id, grade);
    }
    if (typeof value.updated !== 'string' || !Number.isFinite(Date.parse(value.updated))) {
      return skip('no valid time of the last change');
    }
    return { judgment: { key, query, grades, updated: value.updated } };
  },

  // The judgment after `id` got `grade` for `query`: a new object, `judgment` (null when the query
  // had none) is left as it was. A judgment of another query (a hash collision) is not merged into.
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

  // The judgment without `id`'s grade, or null when none is left (the key is then deleted rather
  // than kept empty).
  withoutGrade(judgment, id, now = new Date()) {
    const grades = new Map(judgment.grades);
    grades.delete(id);
    if (grades.size === 0) return null;
    return { ...judgment, grades, updated: now.toISOString() };
  },

  // The value to store. Object.fromEntries defines every id as an own property, so an id such as
  // "__proto__" is kept like any other.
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
