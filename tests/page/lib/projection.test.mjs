// The map's projection worked out by hand: points on a line, a rectangle, a square, the sign
// convention, degenerate inputs, and a plane of 51 points in 768 dimensions whose distances the
// projection must keep.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const principalComponents2D = loadPageScript('lib/projection.js')('Projection.principalComponents2D');

function assertClose(actual, expected, what) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((value, i) => {
    if (Array.isArray(value)) assertClose(value, expected[i], `${what}[${i}]`);
    else assert.ok(Math.abs(value - expected[i]) < 1e-9, `${what}[${i}]: ${value} != ${expected[i]}`);
  });
}

const distance = (a, b) => Math.hypot(...a.map((x, k) => x - b[k]));

describe('principalComponents2D', () => {
  const r = Math.SQRT2;
  const cases = [
    // Mean (1.5, 1.5, 0); the line's direction (1, 1, 0)/√2 gives ±1.5√2 and ±0.5√2; nothing across it.
    [
      'points on a line',
      [
        [0, 0, 0],
        [1, 1, 0],
        [2, 2, 0],
        [3, 3, 0],
      ],
      [
        [1.5 * r, 0],
        [0.5 * r, 0],
        [-0.5 * r, 0],
        [-1.5 * r, 0],
      ],
      [1, 0],
    ],
    // Spread 16 along the first axis and 4 along the second: 0.8 and 0.2 of 20.
    [
      'a rectangle, its long side first',
      [
        [2, 1],
        [-2, 1],
        [-2, -1],
        [2, -1],
      ],
      [
        [2, 1],
        [-2, 1],
        [-2, -1],
        [2, -1],
      ],
      [0.8, 0.2],
    ],
    // Centred: -4/3, -1/3, 5/3; the largest coordinate (the third) is positive.
    [
      'the largest coordinate of an axis is positive',
      [
        [0, 0],
        [1, 0],
        [3, 0],
      ],
      [
        [-4 / 3, 0],
        [-1 / 3, 0],
        [5 / 3, 0],
      ],
      [1, 0],
    ],
    // Equal largest coordinates: the first point's is the positive one.
    [
      'a zero vector and another point',
      [
        [0, 0],
        [2, 0],
      ],
      [
        [1, 0],
        [-1, 0],
      ],
      [1, 0],
    ],
    ['one point', [[3, 4, 5]], [[0, 0]], [0, 0]],
    [
      'identical points',
      [
        [1, 2],
        [1, 2],
        [1, 2],
      ],
      [
        [0, 0],
        [0, 0],
        [0, 0],
      ],
      [0, 0],
    ],
    [
      'zero vectors',
      [
        [0, 0, 0],
        [0, 0, 0],
      ],
      [
        [0, 0],
        [0, 0],
      ],
      [0, 0],
    ],
  ];
  for (const [name, vectors, points, explained] of cases) {
    it(name, () => {
      const projection = principalComponents2D(vectors);
      assertClose(projection.points, points, 'points');
      assertClose(projection.explained, explained, 'explained');
      // Flipping every vector flips nothing on the map.
      assertClose(principalComponents2D(vectors.map((v) => v.map((x) => -x))).points, points, 'negated');
    });
  }

  it('draws a square as a square of the same size, whatever its turn', () => {
    const square = [
      [1, 1, 7],
      [-1, 1, 7],
      [-1, -1, 7],
      [1, -1, 7],
    ];
    const { points, explained } = principalComponents2D(square);
    assertClose(explained, [0.5, 0.5], 'explained');
    for (let i = 0; i < 4; i++)
      for (let j = 0; j < 4; j++)
        assert.ok(Math.abs(distance(points[i], points[j]) - distance(square[i], square[j])) < 1e-9, `${i}-${j}`);
  });

  it('keeps the distances of 51 points that lie in a plane of a 768-dimensional space', () => {
    // Two orthonormal directions: unit vectors along disjoint halves of the coordinates.
    const dim = 768;
    const u = Array.from({ length: dim }, (_, k) => (k < 384 ? (k % 2 ? 1 : -1) / Math.sqrt(384) : 0));
    const w = Array.from({ length: dim }, (_, k) => (k >= 384 ? 1 / Math.sqrt(384) : 0));
    let seed = 7;
    const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
    const plane = Array.from({ length: 51 }, () => [3 * next(), next()]);
    const vectors = plane.map(([a, b]) => u.map((x, k) => 0.25 + a * x + b * w[k]));
    const { points, explained } = principalComponents2D(vectors);
    assert.ok(Math.abs(explained[0] + explained[1] - 1) < 1e-9 && explained[0] >= explained[1], `${explained}`);
    for (let i = 0; i < plane.length; i++)
      for (let j = i + 1; j < plane.length; j++)
        assert.ok(Math.abs(distance(points[i], points[j]) - distance(plane[i], plane[j])) < 1e-8, `${i}-${j}`);
  });

  it('refuses vectors that cannot be compared, saying which', () => {
    for (const [vectors, message] of [
      [[], /No vectors/],
      [[[]], /Vector 1 is not a list/],
      [
        [
          [1, 2],
          [1, 2, 3],
        ],
        /Vector 2 has 3 values, not 2/,
      ],
      [[[1, 2], null], /Vector 2 has no values/],
      [
        [
          [1, 2],
          [1, '2'],
        ],
        /Vector 2 holds a value that is not a number/,
      ],
      [[[1, NaN]], /Vector 1 holds a value that is not a number/],
    ])
      assert.throws(() => principalComponents2D(vectors), message);
  });
});
