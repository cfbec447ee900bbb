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
    const parts = [];
    labels.forEach((label, i) => {
      const y = top + i * cell + cell / 2;
      parts.push(
        `<text x="${left - 8}" y="${y}" text-anchor="end" dominant-baseline="middle">${escapeHtml(label)}</text>`,
      );
      const x = left + i * cell + cell / 2;
      parts.push(`<text x="${x}" y="${top - 8}" transform="rotate(-45 ${x} ${top - 8})">${escapeHtml(label)}</text>`);
    });
    matrix.forEach((row, i) =>
      row.forEach((value, j) => {
        const rgb = similarityRgb(value);
        const x = left + j * cell;
        const y = top + i * cell;
        parts.push(
          `<g class="similarity-cell"><title>${escapeHtml(`${labels[i]} / ${labels[j]}: ${similarityText(value)}`)}</title>` +
            `<rect x="${x}" y="${y}" width="${cell - 2}" height="${cell - 2}" fill="rgb(${rgb.join(',')})"></rect>` +
            `<text class="similarity-value" x="${x + (cell - 2) / 2}" y="${y + (cell - 2) / 2}" text-anchor="middle" ` +
            `dominant-baseline="middle" fill="${ColourScale.contrastingInk(rgb)}">${similarityText(value)}</text></g>`,
        );
      }),
    );
    const stops = SIMILARITY_STOPS.map(
      (rgb, k) =>
        `<stop offset="${(k * 100) / (SIMILARITY_STOPS.length - 1)}%" stop-color="rgb(${rgb.join(',')})"></stop>`,
    );
    parts.push(
      `<defs><linearGradient id="similarity-scale">${stops.join('')}</linearGradient></defs>`,
      `<text x="${left - 8}" y="${legendTop + 7}" text-anchor="end" dominant-baseline="middle">Cosine similarity</text>`,
      `<rect class="similarity-legend" x="${left}" y="${legendTop}" width="200" height="14" fill="url(#similarity-scale)" stroke="currentColor" stroke-width="0.5"></rect>`,
      ...[
        ['-1', 0],
        ['0', 100],
        ['1', 200],
      ].map(([text, dx]) => `<text x="${left + dx}" y="${legendTop + 30}" text-anchor="middle">${text}</text>`),
    );
    return (
      `<svg class="similarity-heatmap" viewBox="0 0 ${width} ${height}" width="${width}" height="${height}" ` +
      `fill="currentColor" font-size="12" aria-hidden="true">${parts.join('')}</svg>`
    );
  }

  function similarityTable(labels, matrix) {
    const head = labels.map((label) => `<th scope="col">${escapeHtml(label)}</th>`).join('');
    const rows = matrix
      .map(
        (row, i) =>
          `<tr><th scope="row">${escapeHtml(labels[i])}</th>` +
          `${row.map((value) => `<td>${similarityText(value)}</td>`).join('')}</tr>`,
      )
      .join('');
    return (
      `<table class="similarity-table visually-hidden"><caption>Cosine similarity between the embedded texts</caption>` +
      `<thead><tr><td></td>${head}</tr></thead><tbody>${rows}</tbody></table>`
    );
  }

  // The similarity section below the embedding cards; empty for fewer than two embeddings.
  function renderSimilarity(texts, embeddings) {
    if (embeddings.length < 2) return '';
    const shown = embeddings.slice(0, SIMILARITY_MAX_TEXTS);
    const labels = shown.map((_, i) => similarityLabel(displayText(texts[i]), i));
    const matrix = similarityMatrix(shown.map((embedding) => embedding?.values));
    const note =
      embeddings.length > SIMILARITY_MAX_TEXTS
        ? `<p class="small mb-2">${embeddings.length} texts were embedded; the matrix compares the first ${SIMILARITY_MAX_TEXTS}.</p>`
        : '';
    return (
      `<section class="similarity mt-3" aria-labelledby="similarity-heading">` +
      `<h6 id="similarity-heading"><i class="bi bi-grid-3x3 me-1" aria-hidden="true"></i>How close are the texts?</h6>` +
      `<p class="small mb-2">Cosine similarity of every pair of texts: 1 is the same direction, 0 unrelated, -1 opposite.</p>` +
      `${note}<div>${similarityHeatmap(labels, matrix)}</div>${similarityTable(labels, matrix)}</section>`
    );
  }

  return { cosineSimilarity, similarityText, render: renderSimilarity };
})();
