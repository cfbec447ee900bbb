// Reading a judged query set from JSON Lines or CSV: good lines kept with their ids and grades, bad
// lines reported by number and reason, and a CSV reader that keeps quoted commas, quotes and line
// breaks inside their field.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/query-set.js');
const csvRecords = get('CsvRecords.csvRecords');
const parseQuerySet = get('QuerySet.parseQuerySet');
const querySetProblemText = get('QuerySet.querySetProblemText');

// The parsed set in plain values of this realm (the page scripts run in a context of their own):
// queries as [line, query, { id: grade }, graded], problems as text.
function parsed(text) {
  const { queries, problems } = parseQuerySet(text);
  return {
    queries: Array.from(queries, (q) => [q.line, q.query, Object.fromEntries(q.grades), q.graded]),
    problems: Array.from(problems, querySetProblemText),
  };
}

describe('csvRecords', () => {
  it('keeps commas, doubled quotes and line breaks inside quoted fields, and numbers records by their first line', () => {
    const text = 'a,b\r\n"x, y","say ""hi"""\n\n"two\nlines",z\n"",last';
    assert.deepEqual(JSON.parse(JSON.stringify(csvRecords(text))), [
      { line: 1, fields: ['a', 'b'] },
      { line: 2, fields: ['x, y', 'say "hi"'] },
      { line: 4, fields: ['two\nlines', 'z'] },
      { line: 6, fields: ['', 'last'] },
    ]);
  });

  it('reports a quoted field left open, at the line where its record starts', () => {
    assert.deepEqual(JSON.parse(JSON.stringify(csvRecords('a,b\nc,"open\nmore'))), [
      { line: 1, fields: ['a', 'b'] },
      { line: 2, error: 'unterminated quoted field' },
    ]);
  });

  it('reads an empty last field and a lone CR as a line end', () => {
    assert.deepEqual(JSON.parse(JSON.stringify(csvRecords('a,\rb,c'))), [
      { line: 1, fields: ['a', ''] },
      { line: 2, fields: ['b', 'c'] },
    ]);
  });
});

describe('parseQuerySet: JSON Lines', () => {
  it('keeps good lines and lists each bad one with its reason', () => {
    const text = [
      '{"query": " red planet ", "relevant": ["mars", 7, "mars"]}',
      '',
      '{"query": "broken", "relevant": [',
      '["not", "an", "object"]',
      '{"relevant": ["a"]}',
      '{"query": "no ids", "relevant": []}',
      '{"query": "bad id", "relevant": [{"id": 1}]}',
      '{"query": "graded", "relevant": {"a": 2, "b": 0, "__proto__": 1}}',
      '{"query": "all zero", "relevant": {"a": 0}}',
      '{"query": "negative", "relevant": {"a": -1}}',
      '{"query": "no list", "relevant": "a"}',
    ].join('\n');
    assert.deepEqual(parsed(text), {
      queries: [
        [1, 'red planet', { mars: 1, 7: 1 }, false],
        [8, 'graded', { a: 2, ['__proto__']: 1 }, true],
      ],
      problems: [
        'line 3: not JSON',
        'line 4: not a JSON object',
        'line 5: no query',
        'line 6: no relevant ids',
        'line 7: an id is not a string or a number',
        'line 9: no relevant ids',
        'line 10: a grade is not a number of 0 or more',
        'line 11: no relevant ids (a list of ids or an object of id to grade)',
      ],
    });
  });

  it('takes a byte-order mark and CRLF line ends', () => {
    assert.deepEqual(parsed('\uFEFF{"query":"q","relevant":["a"]}\r\n{"query":"r","relevant":["b"]}\r\n'), {
      queries: [
        [1, 'q', { a: 1 }, false],
        [2, 'r', { b: 1 }, false],
      ],
      problems: [],
    });
  });
});

describe('parseQuerySet: CSV', () => {
  it('reads the columns by name, splits ids at "|" and lists bad records', () => {
    const text = [
      'relevant,query,note',
      'mars | red,Which planet is red?,',
      '"a|b","Who wrote ""Hamlet"", and when?",x',
      'c,too,many,fields',
      'd,,',
      '"|  |",empty ids,',
      '"e","open quote',
    ].join('\n');
    assert.deepEqual(parsed(text), {
      queries: [
        [2, 'Which planet is red?', { mars: 1, red: 1 }, false],
        [3, 'Who wrote "Hamlet", and when?', { a: 1, b: 1 }, false],
      ],
      problems: [
        'line 4: expected 3 fields, found 4',
        'line 5: no query',
        'line 6: no relevant ids',
        'line 7: unterminated quoted field',
      ],
    });
    // A last record of one field, without a line end, is a record too.
    assert.deepEqual(parsed('query,relevant\nq,a\nbroken'), {
      queries: [[2, 'q', { a: 1 }, false]],
      problems: ['line 3: expected 2 fields, found 1'],
    });
  });

  it('refuses text that is neither JSON Lines nor CSV with the two columns', () => {
    assert.deepEqual(parsed('\n\nquestion,answers\nq,a'), {
      queries: [],
      problems: ['line 3: not a query set: expected JSON Lines, or a CSV header with the columns query and relevant'],
    });
    assert.deepEqual(parsed('  \n '), { queries: [], problems: [] });
  });
});
