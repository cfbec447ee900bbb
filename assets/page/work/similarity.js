// Embed tab: how close the embedded texts are. From the vectors the daemon returned, the page
// computes the cosine similarity of every pair and draws the matrix as a heatmap in plain SVG, with
// a colour scale and its legend; the same matrix is a table for screen readers. At most
// SIMILARITY_MAX_TEXTS texts are compared, so the drawing stays legible.

const Similarity = (function () {
  const SIMILARITY_MAX_TEXTS = 50;
  const SIMILARITY_LABEL_LENGTH = 24;

  // Cosine similarity of two vectors, or null when it is not defined (different lengths, a zero
  // vector, a value that is not a number).
  function cosineSimilarity(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length || a.length === 0) return null;
    let dot = 0;
    let normA = 0;
    let normB = 0;
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      const y = b[i];
      if (typeof x !== 'number' || typeof y !== 'number') return null;
      dot += x * y;
      normA += x * x;
      normB += y * y;
    }
    if (normA === 0 || normB === 0) return null;
    const value = dot / Math.sqrt(normA * normB);
    if (!Number.isFinite(value)) return null;
    return Math.max(-1, Math.min(1, value));
  }

  function similarityMatrix(vectors) {
    return vectors.map((a) => vectors.map((b) => cosineSimilarity(a, b)));
  }

  // Two decimals; rounding first keeps -0.004 from showing as "-0.00".
  function similarityText(value) {
    return value === null ? 'n/a' : (Math.round(value * 100) / 100 || 0).toFixed(2);
  }

  // The colour scale from -1 through 0 to 1: blue, a light neutral, red.
  const SIMILARITY_STOPS = [
    [49, 54, 149],
    [247, 247, 247],
    [165, 0, 38],
  ];
  const SIMILARITY_MISSING = [158, 158, 158];

  function similarityRgb(value) {
    return value === null ? SIMILARITY_MISSING : ColourScale.colourOnScale(SIMILARITY_STOPS, (value + 1) / 2);
  }

  function similarityLabel(text, index) {
    const start = text.length > SIMILARITY_LABEL_LENGTH ? `${text.slice(0, SIMILARITY_LABEL_LENGTH - 1)}\u2026` : text;
    return `${index + 1}. ${start}`;
  }

  function similarityHeatmap(labels, matrix) {
    const cell = 44;
    const left = 190;
    const top = 140;
    const n = labels.length;
    const legendTop = top + n * cell + 18;
    const width = left + n * cell + 130;
    const height = legendTop + 44;
    const svg = makeSvgElement('svg', {
      class: 'similarity-heatmap',
      viewBox: `0 0 ${width} ${height}`,
      width,
      height,
      fill: 'currentColor',
      'font-size': 12,
      'aria-hidden': 'true',
    });
    labels.forEach((label, i) => {
      const y = top + i * cell + cell / 2;
      svg.append(
        makeSvgElement('text', { x: left - 8, y, 'text-anchor': 'end', 'dominant-baseline': 'middle' }, label),
      );
      const x = left + i * cell + cell / 2;
      svg.append(makeSvgElement('text', { x, y: top - 8, transform: `rotate(-45 ${x} ${top - 8})` }, label));
    });
    matrix.forEach((row, i) =>
      row.forEach((value, j) => {
        const rgb = similarityRgb(value);
        const x = left + j * cell;
        const y = top + i * cell;
        const group = makeSvgElement('g', { class: 'similarity-cell' });
        group.append(
          makeSvgElement('title', {}, `${labels[i]} / ${labels[j]}: ${similarityText(value)}`),
          makeSvgElement('rect', { x, y, width: cell - 2, height: cell - 2, fill: `rgb(${rgb.join(',')})` }),
          makeSvgElement(
            'text',
            {
              class: 'similarity-value',
              x: x + (cell - 2) / 2,
              y: y + (cell - 2) / 2,
              'text-anchor': 'middle',
              'dominant-baseline': 'middle',
              fill: ColourScale.contrastingInk(rgb),
            },
            similarityText(value),
          ),
        );
        svg.append(group);
      }),
    );
    const defs = makeSvgElement('defs', {});
    const gradient = makeSvgElement('linearGradient', { id: 'similarity-scale' });
    gradient.append(
      ...SIMILARITY_STOPS.map((rgb, k) =>
        makeSvgElement('stop', {
          offset: `${(k * 100) / (SIMILARITY_STOPS.length - 1)}%`,
          'stop-color': `rgb(${rgb.join(',')})`,
        }),
      ),
    );
    defs.append(gradient);
    svg.append(
      defs,
      makeSvgElement(
        'text',
        { x: left - 8, y: legendTop + 7, 'text-anchor': 'end', 'dominant-baseline': 'middle' },
        'Cosine similarity',
      ),
      makeSvgElement('rect', {
        class: 'similarity-legend',
        x: left,
        y: legendTop,
        width: 200,
        height: 14,
        fill: 'url(#similarity-scale)',
        stroke: 'currentColor',
        'stroke-width': '0.5',
      }),
      ...[
        ['-1', 0],
        ['0', 100],
        ['1', 200],
      ].map(([text, dx]) => makeSvgElement('text', { x: left + dx, y: legendTop + 30, 'text-anchor': 'middle' }, text)),
    );
    return svg;
  }

  // A table cell of `tag` with `text`, and a scope unless none is given.
  function tableCell(tag, text, scope) {
    const cell = makeElement(tag, '', text);
    if (scope) cell.setAttribute('scope', scope);
    return cell;
  }

  function similarityTable(labels, matrix) {
    const table = makeElement('table', 'similarity-table visually-hidden');
    const headRow = makeElement('tr');
    headRow.append(makeElement('td'), ...labels.map((label) => tableCell('th', label, 'col')));
    const head = makeElement('thead');
    head.append(headRow);
    const body = makeElement('tbody');
    matrix.forEach((row, i) => {
      const line = makeElement('tr');
      line.append(tableCell('th', labels[i], 'row'), ...row.map((value) => tableCell('td', similarityText(value))));
      body.append(line);
    });
    table.append(makeElement('caption', '', 'Cosine similarity between the embedded texts'), head, body);
    return table;
  }

  // The similarity section below the embedding cards; null for fewer than two embeddings.
  function renderSimilarity(texts, embeddings) {
    if (embeddings.length < 2) return null;
    const shown = embeddings.slice(0, SIMILARITY_MAX_TEXTS);
    const labels = shown.map((_, i) => similarityLabel(displayText(texts[i]), i));
    const matrix = similarityMatrix(shown.map((embedding) => embedding?.values));
    const section = makeElement('section', 'similarity mt-3');
    section.setAttribute('aria-labelledby', 'similarity-heading');
    const heading = makeElement('h6');
    heading.id = 'similarity-heading';
    heading.append(makeIcon('bi-grid-3x3'), 'How close are the texts?');
    section.append(
      heading,
      makeElement(
        'p',
        'small mb-2',
        'Cosine similarity of every pair of texts: 1 is the same direction, 0 unrelated, -1 opposite.',
      ),
    );
    if (embeddings.length > SIMILARITY_MAX_TEXTS)
      section.append(
        makeElement(
          'p',
          'small mb-2',
          `${embeddings.length} texts were embedded; the matrix compares the first ${SIMILARITY_MAX_TEXTS}.`,
        ),
      );
    const drawing = makeElement('div');
    drawing.append(similarityHeatmap(labels, matrix));
    section.append(drawing, similarityTable(labels, matrix));
    return section;
  }

  return { cosineSimilarity, similarityText, render: renderSimilarity };
})();
