// Reading documents out of an import file, as it streams in: JSON Lines, a JSON array and CSV, each
// fed whole, a character at a time and in uneven pieces (the result must not depend on where the
// pieces break), with the records left out and why.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const createImportParser = loadPageScript('lib/import-parse.js')('ImportParse.createImportParser');

// Feeds `text` in pieces of `size` characters; returns every document and skipped record.
function parse(text, size = text.length || 1, fileName = undefined) {
  const parser = createImportParser(fileName);
  const docs = [];
  const skipped = [];
  const take = (out) => {
    docs.push(...out.docs);
    skipped.push(...out.skipped);
  };
  for (let i = 0; i < text.length; i += size) take(parser.push(text.slice(i, i + size)));
  take(parser.end());
  // Plain copies: the parser's objects belong to another V8 context.
  return JSON.parse(JSON.stringify({ docs, skipped }));
}

const PIECES = [undefined, 1, 3, 17];

const cases = [
  {
    name: 'JSON Lines',
    text: [
      '{"id":"a","text":"alpha"}',
      '',
      '{"id":2,"text":"two, \\"quoted\\""}\r',
      'not json',
      '{"id":"","text":"empty id"}',
      '{"text":"no id"}',
      '{"id":"c"}',
      '{"id":"d","text":"   "}',
      '[1,2]',
      '{"id":"e","text":"<b>last</b>, no line feed"}',
    ].join('\n'),
    docs: [
      { id: 'a', text: 'alpha' },
      { id: '2', text: 'two, "quoted"' },
      { id: 'e', text: '<b>last</b>, no line feed' },
    ],
    skipped: [
      { line: 4, reason: 'not JSON' },
      { line: 5, reason: 'no id' },
      { line: 6, reason: 'no id' },
      { line: 7, reason: 'no text' },
      { line: 8, reason: 'no text' },
      { line: 9, reason: 'not an object' },
    ],
  },
  {
    name: 'a JSON array',
    text: [
      '\uFEFF [',
      '  {"id": "a", "text": "holds ] and } and \\" and [ and {"},',
      '  {"id": "b",',
      '   "text": "over two lines"},',
      '  42,',
      '  {"id": "c"},',
      '  "a string",',
      '  {"id": "d", "text": "nested", "meta": {"k": [1, {"x": "}"}]}},',
      '  {bad json},',
      '  null]',
      'trailing',
    ].join('\n'),
    docs: [
      { id: 'a', text: 'holds ] and } and " and [ and {' },
      { id: 'b', text: 'over two lines' },
      { id: 'd', text: 'nested' },
    ],
    skipped: [
      { line: 5, reason: 'not an object' },
      { line: 6, reason: 'no text' },
      { line: 7, reason: 'not an object' },
      { line: 9, reason: 'not JSON' },
      { line: 10, reason: 'not an object' },
      { line: 11, reason: 'text after the end of the array' },
    ],
  },
  {
    name: 'a JSON array cut off by the end of the file',
    text: '[{"id": "a", "text": "kept"}, {"id": "b", "te',
    docs: [{ id: 'a', text: 'kept' }],
    skipped: [{ line: 1, reason: 'not JSON' }],
  },
  {
    name: 'CSV with quoted fields',
    text: [
      'id,text,extra\r',
      '1,plain,x\r',
      '2,"quoted, with comma",y',
      '3,"two',
      'lines with ""quotes""",z',
      '',
      '4,too,many,fields',
      '5,,x',
      ',no id,x',
      ' 6 ,"a""b" , x',
      '7,"not closed',
    ].join('\n'),
    docs: [
      { id: '1', text: 'plain' },
      { id: '2', text: 'quoted, with comma' },
      { id: '3', text: 'two\nlines with "quotes"' },
      { id: '6', text: 'a"b ' },
    ],
    skipped: [
      { line: 7, reason: 'wrong number of fields (4, the header has 3)' },
      { line: 8, reason: 'no text' },
      { line: 9, reason: 'no id' },
      { line: 11, reason: 'a quoted field is not closed' },
    ],
  },
  {
    name: 'CSV whose last record is one field without a line end',
    text: 'id,text\n1,one\nbroken',
    docs: [{ id: '1', text: 'one' }],
    skipped: [{ line: 3, reason: 'wrong number of fields (1, the header has 2)' }],
  },
  {
    name: 'CSV whose header has other columns, in another order and case',
    text: 'Title, Text ,ID\nx,"<script>alert(1)</script>",<img>\n',
    docs: [{ id: '<img>', text: '<script>alert(1)</script>' }],
    skipped: [],
  },
];

describe('createImportParser', () => {
  for (const c of cases) {
    it(c.name, () => {
      for (const size of PIECES) assert.deepEqual(parse(c.text, size), { docs: c.docs, skipped: c.skipped }, `${size}`);
    });
  }

  it('takes the format from a file name that settles it, whatever the first character', () => {
    assert.throws(() => parse('{"x":1}\n', undefined, 'data.csv'), /The CSV header has no "id" or "text" column/);
    assert.deepEqual(parse('\n{"id":"a","text":"b"}\n', 2, 'data.JSONL').docs, [{ id: 'a', text: 'b' }]);
    assert.deepEqual(parse('id,text\n"x","y"\n', undefined, 'rows.csv').docs, [{ id: 'x', text: 'y' }]);
  });

  it('refuses a file it cannot read at all, saying why', () => {
    for (const [text, message] of [
      ['', /The file is empty/],
      ['  \n\n', /The file is empty/],
      ['name,text\nx,y\n', /The CSV header has no "id" column/],
      ['id\nx\n', /The CSV header has no "text" column/],
    ])
      for (const size of PIECES) assert.throws(() => parse(text, size), message, JSON.stringify(text));
  });
});
