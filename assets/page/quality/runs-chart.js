// The runs of one query set drawn over time: one small line chart per figure (Recall, MRR, nDCG),
// one line per setup, oldest run on the left. The drawings are hidden from assistive technology;
// the same figures are a visually hidden table captioned "Evaluation runs".

const RunsChart = (function () {
  const WIDTH = 260;
  const HEIGHT = 120;
  const PAD = 14;
  // Line colours that stand out on the light and the dark background alike.
  const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#17becf', '#8c564b', '#e377c2'];

  const colourOf = (index) => COLOURS[index % COLOURS.length];

  // Where a run's figure goes: runs evenly spaced left to right, 0 at the bottom and 1 at the top.
  function pointsOf(series, key, longest) {
    const span = WIDTH - 2 * PAD;
    const rise = HEIGHT - 2 * PAD;
    const points = [];
    series.runs.forEach((run, i) => {
      const value = run.summary[key];
      if (value === null) return;
      const x = PAD + (longest <= 1 ? span / 2 : (i * span) / (longest - 1));
      points.push(`${Math.round(x * 10) / 10},${Math.round((HEIGHT - PAD - value * rise) * 10) / 10}`);
    });
    return points;
  }

  function figureDrawing(seriesList, figure) {
    const longest = Math.max(1, ...seriesList.map((series) => series.runs.length));
    const svg = makeSvgElement('svg', {
      class: 'runs-chart-drawing',
      width: WIDTH,
      height: HEIGHT,
      viewBox: `0 0 ${WIDTH} ${HEIGHT}`,
      'aria-hidden': 'true',
      focusable: 'false',
    });
    const frame = makeSvgElement('rect', {
      x: PAD,
      y: PAD,
      width: WIDTH - 2 * PAD,
      height: HEIGHT - 2 * PAD,
      fill: 'none',
      'stroke-width': 0.5,
    });
    frame.style.stroke = 'var(--bs-secondary-color)';
    svg.append(frame);
    seriesList.forEach((series, s) => {
      const points = pointsOf(series, figure.key, longest);
      const colour = colourOf(s);
      if (points.length > 1) {
        svg.append(
          makeSvgElement('polyline', {
            class: 'runs-chart-line',
            points: points.join(' '),
            fill: 'none',
            stroke: colour,
            'stroke-width': 2,
          }),
        );
      }
      // A dot per run, so a series of one run still shows.
      for (const point of points) {
        const [cx, cy] = point.split(',');
        svg.append(makeSvgElement('circle', { cx, cy, r: 2.5, fill: colour }));
      }
    });
    const block = makeElement('figure', 'runs-chart-figure mb-0');
    block.append(makeElement('figcaption', 'small fw-semibold', figure.label), svg);
    return block;
  }

  function legend(seriesList) {
    const list = makeElement('ul', 'list-inline small mb-2 runs-chart-legend');
    seriesList.forEach((series, s) => {
      const item = makeElement('li', 'list-inline-item');
      const swatch = makeElement('span', 'runs-chart-swatch me-1');
      swatch.setAttribute('aria-hidden', 'true');
      swatch.style.backgroundColor = colourOf(s);
      item.append(swatch, `${series.setup} (k = ${series.k})`);
      list.append(item);
    });
    return list;
  }

  function runTime(run) {
    return new Date(run.time).toISOString().replace('T', ' ').slice(0, 19);
  }

  function table(seriesList) {
    const element = makeElement('table', 'visually-hidden runs-chart-table');
    element.createCaption().textContent = 'Evaluation runs';
    const headRow = element.createTHead().insertRow();
    ['Setup', 'k', 'Time (UTC)', ...EvaluationTrends.FIGURES.map((f) => f.label)].forEach((label) => {
      const th = makeElement('th', '', label);
      th.scope = 'col';
      headRow.append(th);
    });
    const body = element.createTBody();
    for (const series of seriesList) {
      for (const run of series.runs) {
        const row = body.insertRow();
        const th = makeElement('th', '', series.setup);
        th.scope = 'row';
        row.append(th, makeElement('td', '', String(series.k)), makeElement('td', '', runTime(run)));
        for (const figure of EvaluationTrends.FIGURES) {
          row.append(makeElement('td', '', RankingMetrics.twoDecimals(run.summary[figure.key])));
        }
      }
    }
    return element;
  }

  // The chart of `seriesList` (EvaluationTrends.series): legend, one drawing per figure, the table.
  function build(seriesList) {
    const chart = makeElement('div', 'runs-chart');
    const drawings = makeElement('div', 'd-flex flex-wrap gap-3 mb-2');
    drawings.append(...EvaluationTrends.FIGURES.map((figure) => figureDrawing(seriesList, figure)));
    chart.append(legend(seriesList), drawings, table(seriesList));
    return chart;
  }

  return Object.freeze({ build, runTime });
})();
