// The Embed tab's similarity figures, worked out by hand: cosine of parallel, opposite, orthogonal
// and undefined pairs, and the two-decimal text that never shows "-0.00".
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('work/similarity.js');
const { cosineSimilarity, similarityText } = get('Similarity');

describe('cosineSimilarity', () => {
  const cases = [
    ['parallel', [1, 2, 3], [2, 4, 6], 1],
    ['opposite', [1, 0], [-3, 0], -1],
    ['orthogonal', [1, 0], [0, 5], 0],
    ['45 degrees', [1, 0], [1, 1], Math.SQRT1_2],
    ['different lengths', [1, 2], [1, 2, 3], null],
    ['zero vector', [0, 0], [1, 1], null],
    ['empty', [], [], null],
    ['not a number', [1, '2'], [1, 2], null],
  ];
  for (const [name, a, b, expected] of cases) {
    it(name, () => {
      const value = cosineSimilarity(a, b);
      if (expected === null) assert.equal(value, null);
      else assert.ok(Math.abs(value - expected) < 1e-12, `${value} != ${expected}`);
    });
  }
});

describe('similarityText', () => {
  it('rounds to two decimals without a negative zero', () => {
    assert.deepEqual([0.456, -0.004, 1, null].map(similarityText), ['0.46', '0.00', '1.00', 'n/a']);
  });
});
