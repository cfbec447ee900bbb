// A short, stable name for a text of any length: FNV-1a over its UTF-8 bytes, 64 bits, written as
// 16 hex digits. Used where a text must become part of a key-value store key, which has to stay
// short whatever the text. Synchronous on purpose (the browser's digest is async), and the same
// in every browser and in Node. Not a defence against anyone crafting collisions: callers keep the
// text itself next to the hash and compare it on reading. No DOM here.
const TextHash = Object.freeze({
  // The UTF-8 bytes of a text; a lone surrogate becomes U+FFFD, as the browser's encoder does.
  utf8Bytes(text) {
    const bytes = [];
    for (const character of String(text)) {
      let code = character.codePointAt(0);
      if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
      if (code < 0x80) bytes.push(code);
      else if (code < 0x800) bytes.push(0xc0 | (code >> 6), 0x80 | (code & 0x3f));
      else if (code < 0x10000) bytes.push(0xe0 | (code >> 12), 0x80 | ((code >> 6) & 0x3f), 0x80 | (code & 0x3f));
      else
        bytes.push(
          0xf0 | (code >> 18),
          0x80 | ((code >> 12) & 0x3f),
          0x80 | ((code >> 6) & 0x3f),
          0x80 | (code & 0x3f),
        );
    }
    return bytes;
  },

  // FNV-1a 64 of the text's UTF-8 bytes, as 16 lowercase hex digits.
  fnv1a64Hex(text) {
    const prime = 0x100000001b3n;
    let hash = 0xcbf29ce484222325n;
    for (const byte of TextHash.utf8Bytes(text)) hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * prime);
    return hash.toString(16).padStart(16, '0');
  },
});
