// A short, stable name for a text of any length: FNV-1a over its UTF-8 bytes, 64 bits, written as
// 16 hex digits. Used where a text must become part of a key-value store key, which has to stay
// short whatever the text. Synchronous on purpose (the browser's digest is async), and the same
// in every browser and in Node. Not a defence against anyone crafting collisions: callers keep the
// text itself next to the hash and compare it on reading. No DOM here.
const TextHash = Object.freeze({
  // The UTF-8 bytes of a text; a lone surrogate becomes U+FFFD, as the browser's encoder does.
  utf8Bytes(text) {
    const source = String(text);
    const bytes = [];
    for (let i = 0; i < source.length; i++) {
      let code = source.codePointAt(i);
      if (code > 0xffff) i++; // the low half of the pair is read with the high one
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

  // FNV-1a 64 of the text's UTF-8 bytes, as 16 lowercase hex digits. The 64-bit state is kept as
  // four 16-bit limbs in plain numbers, many times faster than BigInt, so thousands of keys can be
  // named while a panel draws. The prime is 2^40 + 0x1b3, so h * prime = h * 0x1b3 + (h << 40).
  fnv1a64Hex(text) {
    // Offset basis 0xcbf29ce484222325, low limb first.
    let h0 = 0x2325;
    let h1 = 0x8422;
    let h2 = 0x9ce4;
    let h3 = 0xcbf2;
    const bytes = TextHash.utf8Bytes(text);
    for (let i = 0; i < bytes.length; i++) {
      h0 ^= bytes[i];
      // h << 40 keeps only h's low 24 bits: h0 lands at bit 40, the low byte of h1 at bit 56.
      const t0 = h0 * 0x1b3;
      const t1 = h1 * 0x1b3 + (t0 >>> 16);
      const t2 = h2 * 0x1b3 + ((h0 & 0xff) << 8) + (t1 >>> 16);
      const t3 = h3 * 0x1b3 + (h0 >> 8) + ((h1 & 0xff) << 8) + (t2 >>> 16);
      h0 = t0 & 0xffff;
      h1 = t1 & 0xffff;
      h2 = t2 & 0xffff;
      h3 = t3 & 0xffff;
    }
    return [h3, h2, h1, h0].map((limb) => limb.toString(16).padStart(4, '0')).join('');
  },
});
