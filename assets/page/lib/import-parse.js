// Add Docs tab: reading documents out of an import file, piece by piece, as the file streams in.
// Pure figures, no DOM. A file is JSON Lines (one {"id", "text"} object a line), a JSON array of
// such objects, or CSV whose header names an "id" and a "text" column; its first character other
// than white space tells which ("[" an array, "{" JSON Lines, anything else CSV), unless the file's
// name ends in .csv, .jsonl or .ndjson, which settles it before the first character. No format needs
// the whole file at once: JSON Lines and CSV go record by record, and the array is cut into its
// elements by a scanner that follows strings and brackets, so only one element at a time is held.
//
// createImportParser(fileName) returns { push(text), end() }; each call returns { docs, skipped }: the
// documents complete so far ({ id, text }, the id as a string) and the records left out
// ({ line, reason }, line numbers counted from 1 in the file). A file that cannot be read at all
// (a CSV header without "id" or "text") throws an Error with a message.

const ImportParse = (() => {
  const IMPORT_REASONS = {
    notJson: 'not JSON',
    notObject: 'not an object',
    noId: 'no id',
    noText: 'no text',
    unclosedQuote: 'a quoted field is not closed',
    afterArray: 'text after the end of the array',
  };

  // A record as a document, or the reason it is left out.
  function importDocument(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value))
      return { reason: IMPORT_REASONS.notObject };
    const id = value.id;
    const hasId = (typeof id === 'string' && id.trim() !== '') || (typeof id === 'number' && Number.isFinite(id));
    if (!hasId) return { reason: IMPORT_REASONS.noId };
    if (typeof value.text !== 'string' || value.text.trim() === '') return { reason: IMPORT_REASONS.noText };
    return { doc: { id: String(id), text: value.text } };
  }

  function importJsonRecord(text, line, out) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      out.skipped.push({ line, reason: IMPORT_REASONS.notJson });
      return;
    }
    const { doc, reason } = importDocument(value);
    if (doc) out.docs.push(doc);
    else out.skipped.push({ line, reason });
  }

  // JSON Lines: every line on its own; blank lines are no records.
  function jsonLinesReader() {
    let pending = '';
    let line = 0;
    const take = (text, out) => {
      line += 1;
      const record = text.endsWith('\r') ? text.slice(0, -1) : text;
      if (record.trim() !== '') importJsonRecord(record, line, out);
    };
    return {
      push(text, out) {
        pending += text;
        let start = 0;
        for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
          take(pending.slice(start, end), out);
          start = end + 1;
        }
        pending = pending.slice(start);
      },
      end(out) {
        if (pending !== '') take(pending, out);
        pending = '';
      },
    };
  }

  // A JSON array: a scanner finds where each element starts and ends (tracking strings, escapes and
  // bracket depth), and each element is parsed on its own.
  function jsonArrayReader() {
    let state = 'before'; // before the "[", 'between' elements, in an 'element', or 'after' the "]"
    let line = 1;
    let element = '';
    let elementLine = 0;
    let depth = 0; // open brackets of the element; 0 for a string or a bare value
    let bare = false; // the element is a bare value (number, true, null...)
    let inString = false;
    let escaped = false;
    let afterReported = false;
    const finish = (out) => {
      importJsonRecord(element, elementLine, out);
      element = '';
      state = 'between';
    };
    const begin = (c) => {
      state = 'element';
      elementLine = line;
      depth = c === '{' || c === '[' ? 1 : 0;
      inString = c === '"';
      bare = depth === 0 && !inString;
      escaped = false;
    };
    return {
      push(text, out) {
        let elementStart = state === 'element' ? 0 : -1;
        for (let i = 0; i < text.length; i++) {
          const c = text[i];
          if (state === 'element') {
            if (bare) {
              // A bare value ends before the comma, the "]" or white space that follows it.
              if (c === ',' || c === ']' || /\s/.test(c)) {
                element += text.slice(elementStart, i);
                finish(out);
                if (c === ']') state = 'after';
              }
            } else if (inString) {
              if (escaped) escaped = false;
              else if (c === '\\') escaped = true;
              else if (c === '"') {
                inString = false;
                if (depth === 0) {
                  element += text.slice(elementStart, i + 1);
                  finish(out);
                }
              }
            } else if (c === '"') inString = true;
            else if (c === '{' || c === '[') depth += 1;
            else if (c === '}' || c === ']') {
              depth -= 1;
              if (depth === 0) {
                element += text.slice(elementStart, i + 1);
                finish(out);
              }
            }
          } else if (state === 'between') {
            if (c === ']') state = 'after';
            else if (c !== ',' && !/\s/.test(c)) {
              begin(c);
              elementStart = i;
            }
          } else if (state === 'before') {
            if (c === '[') state = 'between';
          } else if (!afterReported && !/\s/.test(c)) {
            out.skipped.push({ line, reason: IMPORT_REASONS.afterArray });
            afterReported = true;
          }
          if (c === '\n') line += 1;
        }
        if (state === 'element') element += text.slice(elementStart);
      },
      end(out) {
        // An element cut off by the end of the file, or an array never closed.
        if (state === 'element') finish(out);
      },
    };
  }

  // CSV (csv-records.js reads the records): the first record is the header, which must name an `id`
  // and a `text` column; every other record is one document.
  function csvReader() {
    let header = null;
    let idColumn = -1;
    let textColumn = -1;
    let out = null; // the batch that the piece being read fills
    let anyRecord = false;
    const takeRecord = ({ line, fields, error }) => {
      anyRecord = true;
      if (error) {
        out.skipped.push({ line, reason: IMPORT_REASONS.unclosedQuote });
        return;
      }
      if (header === null) {
        header = fields.map((name) => name.trim().toLowerCase());
        idColumn = header.indexOf('id');
        textColumn = header.indexOf('text');
        const missing = ['id', 'text'].filter((name) => !header.includes(name));
        if (missing.length > 0)
          throw new Error(`The CSV header has no ${missing.map((name) => `"${name}"`).join(' or ')} column.`);
        return;
      }
      if (fields.length !== header.length) {
        out.skipped.push({
          line,
          reason: `wrong number of fields (${fields.length}, the header has ${header.length})`,
        });
        return;
      }
      const { doc, reason } = importDocument({ id: fields[idColumn].trim(), text: fields[textColumn] });
      if (doc) out.docs.push(doc);
      else out.skipped.push({ line, reason });
    };
    const records = CsvRecords.csvRecordReader(takeRecord);
    return {
      push(text, batch) {
        out = batch;
        records.push(text);
      },
      end(batch) {
        out = batch;
        records.end();
        if (!anyRecord) throw new Error('The file is empty.');
      },
    };
  }

  // The reader a file name settles, or null when its content must tell.
  function importReaderForName(fileName) {
    const name = String(fileName ?? '').toLowerCase();
    if (name.endsWith('.csv')) return csvReader();
    if (name.endsWith('.jsonl') || name.endsWith('.ndjson')) return jsonLinesReader();
    return null;
  }

  function createImportParser(fileName) {
    let reader = importReaderForName(fileName);
    let started = false;
    let start = '';
    const run = (step) => {
      const out = { docs: [], skipped: [] };
      step(out);
      return out;
    };
    return {
      push(text) {
        return run((out) => {
          if (reader === null) {
            // The format is known at the first character that is not white space.
            start += text;
            const first = start.replace(/^[\s\uFEFF]+/, '')[0];
            if (first === undefined) return;
            reader = first === '[' ? jsonArrayReader() : first === '{' ? jsonLinesReader() : csvReader();
            text = start;
            start = '';
          }
          // A byte-order mark is no part of the first record.
          if (!started) text = text.replace(/^\uFEFF/, '');
          started = true;
          reader.push(text, out);
        });
      },
      end() {
        return run((out) => {
          if (reader === null) throw new Error('The file is empty.');
          reader.end(out);
        });
      },
    };
  }

  return Object.freeze({ createImportParser });
})();
