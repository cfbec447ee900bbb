// A CSV reader for text the user brings (RFC 4180 with the usual leniency): fields separated by
// commas, records by LF, CRLF or a lone CR; a field that starts with a double quote runs to the
// matching closing quote and may hold commas, line breaks and doubled quotes (""). It reads text in
// pieces of any size, so a file can be read as a stream, never whole. No DOM here.

const CsvRecords = (() => {
  // A reader fed with push(text) any number of times and then end(); each record goes to
  // onRecord({ line, fields }), `line` being the 1-based line where the record starts (a quoted line
  // break makes a record span lines). Blank lines (one unquoted field of white space) are skipped. A
  // quoted field left open at the end goes to onRecord as { line, error: 'unterminated quoted field' }.
  function csvRecordReader(onRecord) {
    let fields = [];
    let field = '';
    let fieldStarted = false; // a character or a quote of the current field has been read
    let quoted = false; // inside a quoted field
    let quoteSeen = false; // a quote inside a quoted field: its end, or the first of two
    let crSeen = false; // the last character was a CR: an LF right after it is the same line break
    let quotedOnce = false; // the current field was quoted (a quoted empty field is not a blank line)
    let line = 1;
    let recordLine = 1;

    const endRecord = () => {
      fields.push(field);
      const blank = fields.length === 1 && !quotedOnce && field.trim() === '';
      if (!blank) onRecord({ line: recordLine, fields });
      fields = [];
      field = '';
      fieldStarted = false;
      quotedOnce = false;
    };

    return {
      push(text) {
        let runStart = 0;
        // Plain characters are copied a run at a time; quotes, commas and line breaks end a run.
        const flush = (i) => {
          if (i > runStart) field += text.slice(runStart, i);
        };
        for (let i = 0; i < text.length; i++) {
          const c = text[i];
          const afterCr = crSeen;
          crSeen = false;
          if (quoted) {
            if (quoteSeen) {
              quoteSeen = false;
              if (c === '"') {
                field += '"';
                runStart = i + 1;
                continue;
              }
              quoted = false; // the quote closed the field; this character is read as unquoted
            } else {
              if (c === '"') {
                flush(i);
                quoteSeen = true;
                runStart = i + 1;
              } else if (c === '\r') {
                line += 1;
                crSeen = true;
              } else if (c === '\n' && !afterCr) line += 1;
              continue;
            }
          }
          if (c === '"' && !fieldStarted) {
            quoted = true;
            quotedOnce = true;
            fieldStarted = true;
            runStart = i + 1;
          } else if (c === ',') {
            flush(i);
            fields.push(field);
            field = '';
            fieldStarted = false;
            quotedOnce = false;
            runStart = i + 1;
          } else if (c === '\n' || c === '\r') {
            flush(i);
            runStart = i + 1;
            if (c === '\n' && afterCr) continue;
            crSeen = c === '\r';
            endRecord();
            line += 1;
            recordLine = line;
          } else fieldStarted = true;
        }
        // What is left of the piece belongs to the open field (a quote at its very end is decided by
        // the next piece).
        if (!quoteSeen) flush(text.length);
      },
      end() {
        if (quoted && !quoteSeen) {
          onRecord({ line: recordLine, error: 'unterminated quoted field' });
          return;
        }
        quoted = false;
        quoteSeen = false;
        if (fields.length > 0 || field !== '' || fieldStarted) endRecord();
      },
    };
  }

  // The records of a whole text: [{ line, fields }] or, last, { line, error }.
  function csvRecords(text) {
    const records = [];
    const reader = csvRecordReader((record) => records.push(record));
    reader.push(text);
    reader.end();
    return records;
  }

  return Object.freeze({ csvRecordReader, csvRecords });
})();
