// A CSV reader for text the user brings (RFC 4180 with the usual leniency): fields separated by
// commas, records by LF or CRLF; a field that starts with a double quote runs to the matching
// closing quote and may hold commas, line breaks and doubled quotes (""). No DOM here.

// Splits `text` into records: [{ line, fields }], `line` being the 1-based line where the record
// starts (a quoted line break makes a record span lines). Blank lines are skipped. A quoted field
// left open at the end of the text is returned as { line, error: 'unterminated quoted field' }.
function csvRecords(text) {
  const records = [];
  let fields = [];
  let field = '';
  let quoted = false;
  let line = 1;
  let recordLine = 1;
  let fieldStarted = false;

  const endRecord = () => {
    fields.push(field);
    const blank = fields.length === 1 && fields[0] === '' && !fieldStarted;
    if (!blank) records.push({ line: recordLine, fields });
    fields = [];
    field = '';
    fieldStarted = false;
  };

  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        if (c === '\n') line++;
        field += c;
      }
    } else if (c === '"' && field === '') {
      quoted = true;
      fieldStarted = true;
    } else if (c === ',') {
      fields.push(field);
      field = '';
      fieldStarted = true;
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      endRecord();
      line++;
      recordLine = line;
    } else {
      field += c;
    }
  }
  if (quoted) {
    records.push({ line: recordLine, error: 'unterminated quoted field' });
  } else if (field !== '' || fields.length > 0 || fieldStarted) {
    endRecord();
  }
  return records;
}
