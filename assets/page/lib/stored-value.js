// Reading back what the page keeps in a namespace's key-value store. Anyone can write there (by
// hand, through the API console, or an older page), so every value is checked before use and a
// value that is not what the page wrote is skipped with a note naming its key. Notes are plain
// text for the page to insert as text. No DOM here.
const StoredValue = Object.freeze({
  // A stored value as an object: the object itself, or the object a string holds as JSON (a store
  // may hand values back as text). Null for anything else.
  objectOf(stored) {
    let value = stored;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch {
        return null;
      }
    }
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  },

  // A key or id as a note quotes it: cut to 80 characters, so a hand-written key of any length
  // leaves the note readable.
  quoted(text) {
    const characters = Array.from(String(text));
    return characters.length > 80 ? `${characters.slice(0, 79).join('')}\u2026` : characters.join('');
  },

  // { note: "Skipped <key>: <reason>" }, the answer of a parse that skips a value.
  skip(key, reason) {
    return { note: `Skipped ${StoredValue.quoted(key)}: ${reason}` };
  },

  // Code-unit order: the same in every browser and locale, so lists and downloads are stable.
  compareText(x, y) {
    return x < y ? -1 : x > y ? 1 : 0;
  },
});
