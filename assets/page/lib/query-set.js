// Reads a judged query set: the queries to run and, for each, the ids judged relevant. Two forms:
//   JSON Lines  {"query": "...", "relevant": ["id", ...]} per line, or "relevant": {"id": grade, ...}
//               for graded relevance (a grade is a number of 0 or more; 0 means judged not relevant)
//   CSV         a header naming the columns query and relevant (in any order, others ignored),
//               then one query per record with its relevant ids separated by "|"
// The form is told by the first line that is not blank: JSON Lines when it starts with "{".
// A bad line is reported by number with its reason and left out; the good ones are kept. No DOM
// here (csvRecords comes from csv-records.js, included with the Add Docs tab's scripts).

const QuerySet = (() => {
  // { queries: [{ line, query, grades: Map id -> grade > 0, graded }], problems: [{ line, reason }] }
  function parseQuerySet(text) {
    const source = String(text).replace(/^\uFEFF/, '');
    const firstLine = source.split(/\r?\n|\r/).find((line) => line.trim() !== '');
    if (firstLine === undefined) return { queries: [], problems: [] };
    return firstLine.trim().startsWith('{') ? parseQuerySetJsonLines(source) : parseQuerySetCsv(source);
  }

  // "line 3: not JSON"
  function querySetProblemText(problem) {
    return `line ${problem.line}: ${problem.reason}`;
  }

  function parseQuerySetJsonLines(source) {
    const queries = [];
    const problems = [];
    source.split(/\r?\n|\r/).forEach((text, index) => {
      if (text.trim() === '') return;
      const line = index + 1;
      let entry;
      try {
        entry = JSON.parse(text);
      } catch {
        problems.push({ line, reason: 'not JSON' });
        return;
      }
      const checked = checkQueryEntry(entry);
      if (checked.reason) problems.push({ line, reason: checked.reason });
      else queries.push({ line, ...checked.query });
    });
    return { queries, problems };
  }

  // One parsed JSON line: { query } or { reason }.
  function checkQueryEntry(entry) {
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return { reason: 'not a JSON object' };
    const query = typeof entry.query === 'string' ? entry.query.trim() : '';
    if (query === '') return { reason: 'no query' };
    const relevant = entry.relevant;
    let judged;
    if (Array.isArray(relevant)) judged = plainRelevance(relevant);
    else if (relevant !== null && typeof relevant === 'object') judged = gradedRelevance(relevant);
    else return { reason: 'no relevant ids (a list of ids or an object of id to grade)' };
    if (judged.reason) return judged;
    if (judged.grades.size === 0) return { reason: 'no relevant ids' };
    return { query: { query, grades: judged.grades, graded: judged.graded } };
  }

  // A list of ids: every id relevant with grade 1.
  function plainRelevance(ids) {
    const grades = new Map();
    for (const id of ids) {
      if (typeof id !== 'string' && typeof id !== 'number') return { reason: 'an id is not a string or a number' };
      grades.set(String(id), 1);
    }
    return { grades, graded: false };
  }

  // An object of id to grade; ids graded 0 are judged and not relevant, so they are not kept.
  function gradedRelevance(object) {
    const grades = new Map();
    for (const [id, grade] of Object.entries(object)) {
      if (typeof grade !== 'number' || !Number.isFinite(grade) || grade < 0) {
        return { reason: 'a grade is not a number of 0 or more' };
      }
      if (grade > 0) grades.set(id, grade);
    }
    return { grades, graded: true };
  }

  function parseQuerySetCsv(source) {
    const records = CsvRecords.csvRecords(source);
    const [header, ...rows] = records;
    const names = header.fields ? header.fields.map((name) => name.trim().toLowerCase()) : [];
    const queryColumn = names.indexOf('query');
    const relevantColumn = names.indexOf('relevant');
    if (queryColumn < 0 || relevantColumn < 0) {
      return {
        queries: [],
        problems: [
          {
            line: header.line,
            reason: 'not a query set: expected JSON Lines, or a CSV header with the columns query and relevant',
          },
        ],
      };
    }
    const queries = [];
    const problems = [];
    for (const record of rows) {
      const checked = checkQueryRecord(record, names.length, queryColumn, relevantColumn);
      if (checked.reason) problems.push({ line: record.line, reason: checked.reason });
      else queries.push({ line: record.line, ...checked.query });
    }
    return { queries, problems };
  }

  // One CSV record after the header: { query } or { reason }.
  function checkQueryRecord(record, width, queryColumn, relevantColumn) {
    if (record.error) return { reason: record.error };
    if (record.fields.length !== width) return { reason: `expected ${width} fields, found ${record.fields.length}` };
    const query = record.fields[queryColumn].trim();
    if (query === '') return { reason: 'no query' };
    const ids = record.fields[relevantColumn]
      .split('|')
      .map((id) => id.trim())
      .filter((id) => id !== '');
    if (ids.length === 0) return { reason: 'no relevant ids' };
    return { query: { query, grades: plainRelevance(ids).grades, graded: false } };
  }

  return Object.freeze({ parseQuerySet, querySetProblemText });
})();
