// A colour scale of evenly spaced stops ([r, g, b] each): the colour at `t` from 0 (the first stop)
// to 1 (the last), blended linearly between the two stops around it. Pure figures, no DOM; the
// Embed tab's similarity heatmap and the Search tab's map colour their cells and marks with it.
const ColourScale = (() => {
  function colourOnScale(stops, t) {
    const position = Math.min(1, Math.max(0, t)) * (stops.length - 1);
    const index = Math.min(stops.length - 2, Math.floor(position));
    const within = position - index;
    return stops[index].map((from, c) => Math.round(from + (stops[index + 1][c] - from) * within));
  }

  // Black or white, whichever stands out more from a background of that colour (WCAG contrast).
  function contrastingInk([r, g, b]) {
    const linear = (c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    const luminance = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? '#000' : '#fff';
  }

  return Object.freeze({ colourOnScale, contrastingInk });
})();
