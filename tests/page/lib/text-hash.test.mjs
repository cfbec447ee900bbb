// The short name of a text used inside store keys: FNV-1a 64 against published values, over the
// same UTF-8 bytes the platform's encoder gives (astral characters and lone surrogates included).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const TextHash = loadPageScript('lib/text-hash.js')('TextHash');

describe('text hash', () => {
  it('gives the published FNV-1a 64 values, and the same value for the same bytes however written', () => {
    // Reference values of the FNV-1a 64 test suite; 'é😀' from its UTF-8 bytes c3 a9 f0 9f 98 80.
    for (const [text, hex] of [
      ['', 'cbf29ce484222325'],
      ['a', 'af63dc4c8601ec8c'],
      ['foobar', '85944171f73967e8'],
      ['\u00e9\u{1f600}', '52da6ebdce68376c'],
      // Longer texts, worked out by a separate big-integer implementation, so every limb carries.
      ['The quick brown fox jumps over the lazy dog', 'f3f9b7f5e7e47110'],
      ['0123456789'.repeat(100), '13995fa800d66b75'],
    ]) {
      assert.equal(TextHash.fnv1a64Hex(text), hex, JSON.stringify(text));
    }
  });

  it('encodes every kind of character as the platform encoder does', () => {
    const encoder = new TextEncoder();
    // Each byte-length boundary from both sides: U+007F/U+0080, U+07FF/U+0800, U+FFFF/U+10000.
    for (const text of [
      'plain',
      'caf\u00e9',
      '\u20ac 5',
      '\u{1f600}\u{10ffff}',
      '\u007f\u0080',
      '\u07ff\u0800',
      '\uffff\u{10000}',
      'a\ud800b',
      '\udc00',
      'x\ud83d',
    ]) {
      assert.deepEqual(Array.from(TextHash.utf8Bytes(text)), Array.from(encoder.encode(text)), JSON.stringify(text));
    }
  });

  it('keeps 16 hex digits, leading zeros included, and tells close texts apart', () => {
    const hashes = new Set();
    for (let i = 0; i < 5000; i++) {
      const hex = TextHash.fnv1a64Hex(`query ${i}`);
      assert.match(hex, /^[0-9a-f]{16}$/);
      hashes.add(hex);
    }
    assert.equal(hashes.size, 5000);
  });
});
