// Logs tab summary: one table row per operation of the entries the list shows, with the number of
// entries, the share that failed, the median, 95th percentile and longest duration, and a sparkline
// of the durations in time order with the failed ones marked. The figures are table text that
// every reader gets; the sparkline only repeats them as a picture and is hidden from screen readers.
//
// Static members only: the page's scripts share one global scope, so this adds a single name.
class LatencySummary {
  static NO_VALUE = '\u2014';
  static SPARK_WIDTH = 96;
  static SPARK_HEIGHT = 20;
  static SPARK_PAD = 3;
  static COLUMNS = [
    ['Operation', false],
    ['Count', true],
    ['Failed', true],
    ['p50', true],
    ['p95', true],
    ['Max', true],
    ['Trend', false],
  ];

  // The figures on screen, as JSON; a poll that brings the same figures leaves the table
  // untouched, so a screen reader's place in it is not reset every 2 s.
  static shown = null;

  // Draws the summary of `entries` (the entries the list shows) above the list, or hides it
  // when there are none. Only the summary's own element changes, so the list keeps its scroll
  // position.
  static render(entries) {
    const container = document.getElementById('logs-summary');
    if (!container) return;
    const rows = LatencySummary.summarise(entries);
    const shown = JSON.stringify([entries.length, rows]);
    if (shown === LatencySummary.shown) return;
    LatencySummary.shown = shown;
    if (rows.length === 0) {
      container.replaceChildren();
      container.hidden = true;
      return;
    }
    const wrapper = makeElement('div', 'table-responsive');
    wrapper.append(LatencySummary.table(rows, entries.length));
    container.replaceChildren(wrapper);
    container.hidden = false;
  }

  // Per operation, in name order: count, failed count, p50, p95 and max of the measured
  // durations (null when there is none), and the trend for the sparkline.
  static summarise(entries) {
    const groups = new Map();
    entries.forEach((entry, received) => {
      const operation = displayText(entry.operation);
      if (!groups.has(operation)) groups.set(operation, []);
      groups.get(operation).push({ entry, received });
    });
    return [...groups.keys()].sort().map((operation) => {
      const members = groups.get(operation);
      const durations = members
        .map(({ entry }) => LatencySummary.duration(entry))
        .filter((ms) => ms !== null)
        .sort((a, b) => a - b);
      const measured = durations.length > 0;
      return {
        operation,
        count: members.length,
        failed: members.filter(({ entry }) => entry.status === 'failed').length,
        p50: measured ? LatencySummary.percentile(durations, 50) : null,
        p95: measured ? LatencySummary.percentile(durations, 95) : null,
        max: measured ? durations.at(-1) : null,
        trend: LatencySummary.trend(members),
      };
    });
  }

  // The measured durations of the entries with a readable time, oldest first, each with whether
  // it failed. Entries of the same time (a log kept to whole seconds) go by their ids, which the
  // daemon counts up; without numeric ids (NaN) they keep the order received.
  static trend(members) {
    return members
      .map(({ entry, received }) => ({
        ms: LatencySummary.duration(entry),
        time: LatencySummary.time(entry),
        id: entry.id,
        received,
        failed: entry.status === 'failed',
      }))
      .filter((point) => point.ms !== null && point.time !== null)
      .sort((a, b) => a.time - b.time || a.id - b.id || a.received - b.received)
      .map(({ ms, failed }) => ({ ms, failed }));
  }

  // A duration that can be measured: a finite, non-negative number of milliseconds, else null.
  static duration(entry) {
    const ms = entry.duration_ms;
    return typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? ms : null;
  }

  // The entry's time in milliseconds since the epoch, or null when the browser cannot read it.
  static time(entry) {
    if (entry.timestamp === undefined || entry.timestamp === null) return null;
    const time = new Date(entry.timestamp).getTime();
    return Number.isNaN(time) ? null : time;
  }

  // Nearest-rank percentile of a non-empty ascending array: the smallest value with at least
  // p per cent of the values at or below it.
  static percentile(sorted, p) {
    const rank = Math.ceil((p * sorted.length) / 100);
    return sorted[Math.max(rank, 1) - 1];
  }

  // The failed share as a whole percentage. Rounding never hides a failure ("0%") nor claims
  // that everything failed ("100%") when that is not so.
  static failureShare(failed, count) {
    if (failed === 0) return '0%';
    if (failed === count) return '100%';
    return `${Math.min(99, Math.max(1, Math.round((failed * 100) / count)))}%`;
  }

  // "12 ms"; below 100 ms one decimal is kept when there is one ("12.5 ms").
  static durationText(ms) {
    if (ms === null) return LatencySummary.NO_VALUE;
    return `${ms < 100 ? Math.round(ms * 10) / 10 : Math.round(ms)} ms`;
  }

  // Where each trend point goes in the sparkline: evenly spaced left to right, its height
  // proportional to the duration, 0 ms on the bottom edge and the longest on the top edge.
  static sparklinePoints(trend) {
    const { SPARK_WIDTH: width, SPARK_HEIGHT: height, SPARK_PAD: pad } = LatencySummary;
    const longest = Math.max(0, ...trend.map((point) => point.ms));
    const span = width - 2 * pad;
    const rise = height - 2 * pad;
    const round = (v) => Math.round(v * 10) / 10;
    return trend.map((point, i) => ({
      x: round(pad + (trend.length === 1 ? span / 2 : (i * span) / (trend.length - 1))),
      y: round(height - pad - (longest > 0 ? (point.ms / longest) * rise : 0)),
      failed: point.failed,
    }));
  }

  // The trend as a line in the theme's secondary text colour, failed points as larger dots in its
  // danger colour (a lone point gets a small dot too, as a one-point line draws nothing). Grey
  // against red keeps the marks apart, and both stand out from the light and the dark background.
  static sparkline(trend) {
    const { SPARK_WIDTH: width, SPARK_HEIGHT: height } = LatencySummary;
    const svg = makeSvgElement('svg', {
      width,
      height,
      viewBox: `0 0 ${width} ${height}`,
      'aria-hidden': 'true',
      focusable: 'false',
    });
    const points = LatencySummary.sparklinePoints(trend);
    const line = makeSvgElement('polyline', {
      points: points.map((p) => `${p.x},${p.y}`).join(' '),
      fill: 'none',
      'stroke-width': 1.5,
      'stroke-linejoin': 'round',
    });
    line.style.stroke = 'var(--bs-secondary-color)';
    svg.append(line);
    for (const point of points) {
      if (!point.failed && points.length > 1) continue;
      const dot = makeSvgElement('circle', { cx: point.x, cy: point.y, r: point.failed ? 3 : 1.5 });
      if (point.failed) dot.classList.add('failed');
      dot.style.fill = point.failed ? 'var(--bs-danger)' : 'var(--bs-secondary-color)';
      svg.append(dot);
    }
    return svg;
  }

  static table(rows, entryCount) {
    const table = makeElement('table', 'table table-sm table-hover align-middle small caption-top mb-0 w-auto');
    table.style.fontVariantNumeric = 'tabular-nums';
    const caption = makeElement(
      'caption',
      'py-1',
      `Latency and failures of the ${entryCount} ${entryCount === 1 ? 'entry' : 'entries'} shown`,
    );
    const headRow = makeElement('tr');
    for (const [label, numeric] of LatencySummary.COLUMNS) {
      const th = makeElement('th', numeric ? 'text-end' : '', label);
      th.scope = 'col';
      headRow.append(th);
    }
    const head = makeElement('thead');
    head.append(headRow);
    const body = makeElement('tbody');
    body.append(...rows.map((row) => LatencySummary.row(row)));
    table.append(caption, head, body);
    return table;
  }

  static row(summary) {
    const name = makeElement(
      'th',
      'fw-normal text-info-emphasis',
      summary.operation === '' ? '(none)' : summary.operation,
    );
    name.scope = 'row';
    const trend = makeElement('td');
    if (summary.trend.length > 0) trend.append(LatencySummary.sparkline(summary.trend));
    else trend.textContent = LatencySummary.NO_VALUE;
    const row = makeElement('tr');
    row.append(
      name,
      makeElement('td', 'text-end', String(summary.count)),
      makeElement(
        'td',
        summary.failed > 0 ? 'text-end text-danger-emphasis fw-semibold' : 'text-end',
        LatencySummary.failureShare(summary.failed, summary.count),
      ),
      makeElement('td', 'text-end', LatencySummary.durationText(summary.p50)),
      makeElement('td', 'text-end', LatencySummary.durationText(summary.p95)),
      makeElement('td', 'text-end', LatencySummary.durationText(summary.max)),
      trend,
    );
    return row;
  }
}
