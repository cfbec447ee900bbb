// The colour scale shared by the similarity heatmap and the map of the results, worked by hand.
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScript } from '../page-scripts.mjs';

const colourOnScale = loadPageScript('lib/colour-scale.js')('ColourScale.colourOnScale');

it('blends between evenly spaced stops and clamps outside 0..1', () => {
  const stops = [
    [0, 0, 0],
    [100, 200, 50],
    [200, 0, 250],
  ];
  const cases = [
    [0, [0, 0, 0]],
    [0.25, [50, 100, 25]],
    [0.5, [100, 200, 50]],
    [0.75, [150, 100, 150]],
    [1, [200, 0, 250]],
    [-3, [0, 0, 0]],
    [7, [200, 0, 250]],
  ];
  for (const [t, rgb] of cases) assert.deepEqual([...colourOnScale(stops, t)], rgb, `t = ${t}`);
});
