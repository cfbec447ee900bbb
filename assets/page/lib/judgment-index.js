// The index of a namespace's marks, kept under _judgments.index: the id, grade and version of
// every mark, so the Judgments panel reads them all with one request instead of one per mark.
// No DOM here.
//
//   { "queries": [{ "query": normalised query, "marks": [[id, grade, version], ...] }],
//     "written": ISO 8601 time }
//
// A mark's key is never written twice (lib/judgments.js), so an entry whose key is still listed
// holds what that key holds, and one whose key is no longer listed is of a mark since replaced or
// removed: it is not used. The index is only a copy: any page may write it afresh after reading
// the marks, and of two pages writing it at once the earlier loses nothing but the time the next
// reader spends reading the marks the later one did not know of.
const JudgmentIndex = Object.freeze({
  // The index of `marks` (marks as lib/judgments.js parses them), grouped by query.
  build(marks, written = new Date()) {
    const byQuery = new Map();
    for (const mark of marks) {
      if (!byQuery.has(mark.query)) byQuery.set(mark.query, []);
      byQuery.get(mark.query).push([mark.id, mark.grade, Judgments.keyKind(mark.key).version]);
    }
    return {
      queries: [...byQuery].map(([query, entries]) => ({ query, marks: entries })),
      written: written.toISOString(),
    };
  },

  // A stored index: { queries } (its entries, not yet checked) or { note } when it is none.
  read(stored) {
    const value = StoredValue.objectOf(stored);
    if (!value || !Array.isArray(value.queries)) return StoredValue.skip(Judgments.INDEX_KEY, 'not an index of marks');
    return { queries: value.queries };
  },

  // The marks of the index's entries, one at a time (so that a reader can give the browser a turn
  // between them), each { key, query, id, grade, updated }; an entry that is not of the shape the
  // page writes yields { skipped: true } instead, and its key is then read itself.
  *marksOf(queries) {
    for (const entry of queries) {
      const query = typeof entry?.query === 'string' ? entry.query : '';
      const queryKey = Judgments.normalizeQuery(query) === query ? Judgments.keyFor(query) : null;
      if (queryKey === null || !Array.isArray(entry.marks)) {
        yield { skipped: true };
        continue;
      }
      for (const item of entry.marks) {
        const [id, grade, version] = Array.isArray(item) ? item : [];
        const valid =
          typeof id === 'string' &&
          id !== '' &&
          (grade === null || Judgments.GRADES.includes(grade)) &&
          typeof version === 'string' &&
          /^\d{8}T\d{9}Z[0-9a-f]{4}$/.test(version) &&
          Number.isFinite(Date.parse(Judgments.timeOfVersion(version)));
        if (!valid) {
          yield { skipped: true };
          continue;
        }
        const key = `${queryKey}.${TextHash.fnv1a64Hex(id)}.${version}`;
        yield { key, query, id, grade, updated: Judgments.timeOfVersion(version) };
      }
    }
  },
});
