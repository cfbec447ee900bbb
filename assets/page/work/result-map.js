// Search tab: a map of the results. Under the hits, "Show on map" embeds the query and the hits'
// texts at the namespace's quality and draws them on their first two principal components
// (projection.js): the query as a diamond, the hits as circles numbered by rank and coloured by
// score. The drawing is hidden from assistive technology; a visually hidden table gives every
// point's label, score and coordinates instead. The marks are reached from the keyboard through
// the drawing's frame, a single tab stop: its arrow keys (and Home, End) go from mark to mark, and
// the mark under the pointer or the keyboard shows its id and text beside it. (Marks that took
// focus themselves would be focusable content inside a hidden drawing, which assistive technology
// cannot reach or name.)

const ResultMap = (function () {
  const RESULT_MAP_WIDTH = 560;
  const RESULT_MAP_HEIGHT = 360;
  const RESULT_MAP_PAD = 24;
  const RESULT_MAP_TIP_LENGTH = 280;
  const RESULT_MAP_QUERY_RGB = [217, 95, 2];
  // Scores from 0 to 1: light to dark blue.
  const RESULT_MAP_STOPS = [
    [198, 219, 239],
    [66, 146, 198],
    [8, 48, 107],
  ];
  const RESULT_MAP_NO_SCORE = [158, 158, 158];

  function resultMapRgb(score) {
    if (typeof score !== 'number' || !Number.isFinite(score)) return RESULT_MAP_NO_SCORE;
    return ColourScale.colourOnScale(RESULT_MAP_STOPS, score);
  }

  // Three decimals; rounding first keeps -0.0004 from showing as "-0.000".
  function resultMapCoordinate(value) {
    return (Math.round(value * 1000) / 1000 || 0).toFixed(3);
  }

  // Called once a search is shown: the button that draws the map, under the hits.
  function offerResultMap(result, input) {
    const hits = Array.isArray(result?.hits) ? result.hits : [];
    if (hits.length === 0) return;
    const section = makeElement('section', 'result-map mt-3');
    section.setAttribute('aria-label', 'Map of the results');
    const button = makeElement('button', 'btn btn-outline-secondary btn-sm');
    button.type = 'button';
    setButtonLabel(button, 'Show on map', 'bi-diagram-3');
    const view = makeElement('div', 'result-map-view mt-2');
    // The namespace searched, as sent: the answer's echo of it is not needed to embed.
    button.addEventListener('click', () => showResultMap(button, view, hits, input.query, input.namespace));
    section.append(button, view);
    document.getElementById('search-results').append(section);
  }

  // The points of the map: the query, then the hits that have a text, with their rank; the hits
  // without one are listed apart.
  function resultMapPoints(hits, query) {
    const points = [{ label: 'Query', id: 'Query', text: query, score: null, rank: 0 }];
    const left = [];
    hits.forEach((hit, index) => {
      const point = { label: `#${index + 1} ${displayText(hit?.id)}`, id: displayText(hit?.id), rank: index + 1 };
      const text = hit?.text;
      if (typeof text === 'string' && text.trim() !== '') points.push({ ...point, text, score: hit.score });
      else left.push(point);
    });
    return { points, left };
  }

  async function showResultMap(button, view, hits, query, namespace) {
    if (button.disabled) return;
    const { points, left } = resultMapPoints(hits, query);
    const restore = showButtonBusy(button, 'Drawing map...');
    view.replaceChildren(mutedLine('Embedding the query and the hits...', 'small'));
    try {
      const notes = left.length > 0 ? [resultMapLeftOff(left)] : [];
      if (points.length === 1) {
        view.replaceChildren(...notes, mutedLine('No hit has a text to place on the map.', 'small'));
        return;
      }
      const stats = await rpcCall('namespace.stats', [namespace]);
      const quality = Number.isInteger(stats?.quality) ? stats.quality : 1;
      const result = await rpcCall('embed', [points.map((p) => p.text), quality]);
      const embeddings = Array.isArray(result?.embeddings) ? result.embeddings : [];
      if (embeddings.length !== points.length)
        throw new Error(`The daemon returned ${embeddings.length} embeddings for ${points.length} texts.`);
      const projection = Projection.principalComponents2D(embeddings.map((embedding) => embedding?.values));
      points.forEach((point, i) => {
        [point.x, point.y] = projection.points[i];
      });
      view.replaceChildren(
        ...notes,
        resultMapCaption(points, quality, embeddings[0].values.length, projection.explained),
        resultMapFrame(points),
        resultMapLegend(),
        resultMapTable(points),
      );
    } catch (error) {
      view.replaceChildren(
        alertBox(
          'alert-danger small mb-0',
          'bi-exclamation-triangle-fill',
          `Map unavailable: ${workErrorMessage(error)}`,
        ),
      );
    } finally {
      restore();
    }
  }

  function resultMapLeftOff(left) {
    const count = left.length === 1 ? '1 hit has no text and is' : `${left.length} hits have no text and are`;
    return mutedLine(`${count} not on the map: ${left.map((p) => p.label).join(', ')}.`, 'small mb-1');
  }

  function resultMapCaption(points, quality, dimensions, explained) {
    const [first, second] = explained.map((share) => `${Math.round(share * 100)} %`);
    return mutedLine(
      `The query and ${points.length - 1} hit(s), embedded at Q${quality} (${dimensions} dimensions), ` +
        `on their first two principal components (${first} and ${second} of their spread).`,
      'small mb-1',
    );
  }

  // Screen positions: one scale for both axes, so distances on the map compare; y grows upwards.
  function resultMapScreen(points) {
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const spanX = Math.max(...xs) - Math.min(...xs);
    const spanY = Math.max(...ys) - Math.min(...ys);
    const room = [RESULT_MAP_WIDTH - 2 * RESULT_MAP_PAD, RESULT_MAP_HEIGHT - 2 * RESULT_MAP_PAD];
    const scale = Math.min(spanX > 0 ? room[0] / spanX : Infinity, spanY > 0 ? room[1] / spanY : Infinity);
    const k = Number.isFinite(scale) ? scale : 0;
    const midX = (Math.max(...xs) + Math.min(...xs)) / 2;
    const midY = (Math.max(...ys) + Math.min(...ys)) / 2;
    return points.map((p) => [RESULT_MAP_WIDTH / 2 + (p.x - midX) * k, RESULT_MAP_HEIGHT / 2 - (p.y - midY) * k]);
  }

  function resultMapMark(point, index, [x, y]) {
    const rgb = point.rank === 0 ? RESULT_MAP_QUERY_RGB : resultMapRgb(point.score);
    const fill = `rgb(${rgb.join(',')})`;
    const shape =
      point.rank === 0
        ? makeSvgElement('polygon', { points: `${x},${y - 14} ${x + 14},${y} ${x},${y + 14} ${x - 14},${y}`, fill })
        : makeSvgElement('circle', { cx: x, cy: y, r: 11, fill });
    const label = makeSvgElement(
      'text',
      { x, y, 'text-anchor': 'middle', 'dominant-baseline': 'central', fill: ColourScale.contrastingInk(rgb) },
      point.rank === 0 ? 'Q' : String(point.rank),
    );
    const mark = makeSvgElement('g', { class: 'result-map-mark', 'data-point': index });
    mark.append(shape, label);
    return mark;
  }

  // The drawing with its frame: the frame takes focus and leads the keyboard through the marks.
  function resultMapFrame(points) {
    const screen = resultMapScreen(points);
    // The first hit is drawn last, on top of the others, and the query on top of all.
    const order = points.map((_, i) => i).reverse();
    const marks = [...order.slice(0, -1), 0].map((i) => resultMapMark(points[i], i, screen[i]));
    const frame = makeElement('div', 'result-map-frame position-relative');
    frame.tabIndex = 0;
    frame.setAttribute('role', 'group');
    frame.setAttribute('aria-label', 'Map of the results: the arrow keys go from point to point');
    const drawing = makeSvgElement('svg', {
      class: 'result-map-drawing',
      viewBox: `0 0 ${RESULT_MAP_WIDTH} ${RESULT_MAP_HEIGHT}`,
      width: RESULT_MAP_WIDTH,
      height: RESULT_MAP_HEIGHT,
      'font-size': 11,
      'font-weight': 'bold',
      'aria-hidden': 'true',
    });
    const border = makeSvgElement('rect', {
      x: 0.5,
      y: 0.5,
      width: RESULT_MAP_WIDTH - 1,
      height: RESULT_MAP_HEIGHT - 1,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-opacity': 0.3,
    });
    drawing.append(border, ...marks);
    frame.append(drawing);
    const tip = makeElement('div', 'result-map-tip bg-body border rounded shadow-sm p-2 small');
    tip.hidden = true;
    tip.setAttribute('role', 'status');
    frame.append(tip);
    bindResultMapFrame(frame, tip, points, screen);
    return frame;
  }

  function bindResultMapFrame(frame, tip, points, screen) {
    let active = -1;
    const show = (index) => {
      frame.querySelector('.result-map-mark.active')?.classList.remove('active');
      active = index;
      if (index < 0) {
        tip.hidden = true;
        return;
      }
      frame.querySelector(`.result-map-mark[data-point="${index}"]`).classList.add('active');
      const point = points[index];
      const text =
        point.text.length > RESULT_MAP_TIP_LENGTH
          ? `${point.text.slice(0, RESULT_MAP_TIP_LENGTH - 1)}\u2026`
          : point.text;
      tip.replaceChildren(
        makeElement('strong', 'd-block text-break', point.label),
        makeElement('span', 'text-break', text),
      );
      const [x, y] = screen[index];
      // Beside the mark, on the side with more room.
      tip.style.left = `${(x / RESULT_MAP_WIDTH) * 100}%`;
      tip.style.top = `${(y / RESULT_MAP_HEIGHT) * 100}%`;
      tip.style.transform = `translate(${x > RESULT_MAP_WIDTH / 2 ? 'calc(-100% - 16px)' : '16px'}, -50%)`;
      tip.hidden = false;
    };
    frame.addEventListener('pointerover', (event) => {
      const mark = event.target.closest?.('.result-map-mark');
      if (mark) show(Number(mark.dataset.point));
    });
    frame.addEventListener('pointerleave', () => show(frame.matches(':focus') ? Math.max(0, active) : -1));
    frame.addEventListener('focus', () => show(Math.max(0, active)));
    frame.addEventListener('blur', () => show(-1));
    frame.addEventListener('keydown', (event) => {
      const last = points.length - 1;
      const moves = {
        ArrowRight: Math.min(last, active + 1),
        ArrowDown: Math.min(last, active + 1),
        ArrowLeft: Math.max(0, active - 1),
        ArrowUp: Math.max(0, active - 1),
        Home: 0,
        End: last,
        Escape: -1,
      };
      if (!(event.key in moves)) return;
      event.preventDefault();
      show(moves[event.key]);
    });
  }

  function resultMapLegend() {
    const legend = makeElement('p', 'small text-muted mt-1 mb-0');
    const swatch = makeElement('span', 'result-map-scale d-inline-block align-middle mx-1');
    swatch.setAttribute('aria-hidden', 'true');
    swatch.style.background = `linear-gradient(to right, ${RESULT_MAP_STOPS.map((rgb) => `rgb(${rgb.join(',')})`).join(', ')})`;
    legend.append('Diamond: the query. Circles: the hits, numbered by rank, coloured by score from 0', swatch, '1.');
    return legend;
  }

  function resultMapTable(points) {
    const table = makeElement('table', 'result-map-table visually-hidden');
    table.append(makeElement('caption', '', 'Map of the results'));
    const head = makeElement('tr');
    for (const name of ['Point', 'Score', 'x', 'y']) {
      const cell = makeElement('th', '', name);
      cell.scope = 'col';
      head.append(cell);
    }
    const body = makeElement('tbody');
    for (const point of points) {
      const row = makeElement('tr');
      const label = makeElement('th', '', point.label);
      label.scope = 'row';
      const score = point.rank === 0 ? '' : fourDecimals(point.score);
      row.append(
        label,
        makeElement('td', '', score),
        makeElement('td', '', resultMapCoordinate(point.x)),
        makeElement('td', '', resultMapCoordinate(point.y)),
      );
      body.append(row);
    }
    const thead = makeElement('thead');
    thead.append(head);
    table.append(thead, body);
    return table;
  }

  return { offer: offerResultMap };
})();
