// The shell command line that repeats a console call with curl, for a POSIX shell. Every argument
// is put in single quotes, inside which a shell expands nothing ($, backticks, backslashes,
// double quotes and newlines stay as they are); a single quote itself is written '\'' (close the
// quotes, an escaped quote, open them again). No DOM here.

const CurlCommand = (() => {
  function shellQuote(text) {
    return `'${String(text).replaceAll("'", "'\\''")}'`;
  }

  // POSTs `body` to `url` as JSON. --data-raw sends the text unchanged (plain --data would read a
  // file when the text begins with "@"); -sS keeps the output to the answer or an error.
  function curlCommand(url, body) {
    return [
      'curl -sS -H',
      shellQuote('Content-Type: application/json'),
      '--data-raw',
      shellQuote(body),
      shellQuote(url),
    ].join(' ');
  }

  return Object.freeze({ shellQuote, curlCommand });
})();
