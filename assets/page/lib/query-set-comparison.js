// A whole query set compared between two setups A and B: how alike each query's two result lists
// are, the means over the set, and the queries from least to most alike. No DOM here (the figures
// of one pair of lists come from ranking-metrics.js).
const QuerySetComparison = (() => {
  // Least alike first: by RBO, which weighs the top ranks most, then Jaccard, then overlap; a
  // query whose lists were both empty has no figures and goes last; ties keep the set's order.
  function lessAlike(x, y) {
    for (const key of ['rbo', 'jaccard', 'overlap']) {
      const a = x[key];
      const b = y[key];
      if (a === b) continue;
      if (a === null) return 1;
      if (b === null) return -1;
      return a - b;
    }
    return x.index - y.index;
  }

  // One JSON line of a set: its query, or the reason it is left out.
  function jsonLineQuery(text) {
    let entry;
    try {
      entry = JSON.parse(text);
    } catch {
      return { reason: 'not JSON' };
    }
    if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) return { reason: 'not a JSON object' };
    const query = typeof entry.query === 'string' ? entry.query.trim() : '';
    return query === '' ? { reason: 'no query' } : { query };
  }

  return Object.freeze({
    // The queries of a query set in Evaluate's formats, judgments optional (a comparison needs
    // none): JSON Lines objects with a "query", or CSV with a query column. Gives { queries: [{
    // line, query }], problems: [{ line, reason }] } like parseQuerySet.
    queriesOf(text) {
      const source = String(text).replace(/^\uFEFF/, '');
      const lines = source.split(/\r?\n|\r/);
      const queries = [];
      const problems = [];
      const first = lines.find((line) => line.trim() !== '');
      if (first === undefined) return { queries, problems };
      if (first.trim().startsWith('{')) {
        lines.forEach((text, index) => {
          if (text.trim() === '') return;
          const read = jsonLineQuery(text);
          if (read.reason) problems.push({ line: index + 1, reason: read.reason });
          else queries.push({ line: index + 1, query: read.query });
        });
        return { queries, problems };
      }
      const [header, ...records] = CsvRecords.csvRecords(source);
      const column = header.fields ? header.fields.map((name) => name.trim().toLowerCase()).indexOf('query') : -1;
      if (column < 0) {
        problems.push({
          line: header.line,
          reason: 'not a query set: expected JSON Lines, or a CSV header with a query column',
        });
        return { queries, problems };
      }
      for (const record of records) {
        const query = record.error ? '' : (record.fields[column] ?? '').trim();
        if (record.error) problems.push({ line: record.line, reason: record.error });
        else if (query === '') problems.push({ line: record.line, reason: 'no query' });
        else queries.push({ line: record.line, query });
      }
      return { queries, problems };
    },

    // The figures of one query: shared ids, the depth they stand against, Jaccard and RBO.
    queryFigures(a, b) {
      return {
        overlap: RankingMetrics.overlapCount(a, b),
        depth: RankingMetrics.comparisonDepth(a, b),
        jaccard: RankingMetrics.jaccardIndex(a, b),
        rbo: RankingMetrics.rankBiasedOverlap(a, b),
      };
    },

    // `outcomes[i]` is { query, a, b } for query i of the set, each side undefined (not run yet,
    // or cancelled), { error } or { ids }. Gives { compared: rows least to most alike, failed:
    // [{ index, query, errorA, errorB }], notRun, means: { overlap, depth, jaccard, rbo } }, a row
    // being { index, query, overlap, depth, jaccard, rbo }; means are over the compared queries
    // that have the figure (null when none has).
    summarize(outcomes) {
      const compared = [];
      const failed = [];
      let notRun = 0;
      outcomes.forEach(({ query, a, b }, index) => {
        if (a === undefined || b === undefined) notRun++;
        else if (a.error || b.error) failed.push({ index, query, errorA: a.error ?? null, errorB: b.error ?? null });
        else compared.push({ index, query, ...QuerySetComparison.queryFigures(a.ids, b.ids) });
      });
      const mean = (key) => RankingMetrics.meanOf(compared.map((row) => row[key]).filter((value) => value !== null));
      return {
        compared: compared.sort(lessAlike),
        failed,
        notRun,
        means: { overlap: mean('overlap'), depth: mean('depth'), jaccard: mean('jaccard'), rbo: mean('rbo') },
      };
    },
  });
})();
