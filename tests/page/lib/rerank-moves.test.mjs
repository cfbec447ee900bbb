// Each reranked hit against the same query's hits without reranking: its rank and score before,
// and its move in words.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const RerankMoves = loadPageScript('lib/rerank-moves.js')('RerankMoves');

const hits = (text) => text.split(' ').map((id, i) => ({ id, score: 0.9 - i / 10 }));

describe('rerank moves', () => {
  it('words each reranked hit against its rank before reranking', () => {
    const cases = [
      // [reranked ids, plain ids, k, expected [rank before, words]]
      [
        'c a e b',
        'a b c d',
        4,
        [
          [3, 'up 2'],
          [1, 'down 1'],
          [null, 'not in the top 4 before reranking'],
          [2, 'down 2'],
        ],
      ],
      [
        'a b',
        'a b',
        10,
        [
          [1, 'same rank'],
          [2, 'same rank'],
        ],
      ],
      // A repeated id is placed by its first copy on either side.
      [
        'b b a',
        'a b b',
        5,
        [
          [2, 'up 1'],
          [2, 'same rank'],
          [1, 'down 2'],
        ],
      ],
      ['x', 'a', 20, [[null, 'not in the top 20 before reranking']]],
    ];
    for (const [reranked, plain, k, expected] of cases) {
      const moves = RerankMoves.moves(hits(reranked), hits(plain), k);
      assert.deepEqual(
        Array.from(moves, (m) => [m.rankBefore, m.words]),
        expected,
        `${reranked} | ${plain}`,
      );
    }
  });

  it('gives the score each hit had before, matching ids as text', () => {
    const plain = [{ id: 7, score: 0.42 }, { id: 'b', score: 'high' }, { id: 'c' }];
    const moves = RerankMoves.moves([{ id: 'c' }, { id: '7' }, { id: 'b' }, { id: 'new' }], plain, 3);
    assert.deepEqual(
      Array.from(moves, (m) => [m.rankBefore, m.scoreBefore]),
      [
        [3, null],
        [1, 0.42],
        [2, null],
        [null, null],
      ],
    );
  });
});
