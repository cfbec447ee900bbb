// The figures of an evaluation run and the files it can be downloaded as. No DOM here; the
// figures themselves come from ranking-metrics.js.
//
// A run is { k, queries, setups, outcomes, cancelled }:
//   queries   [{ line, query, grades, graded }] as parseQuerySet gives them
//   setups    [{ name, namespace, rerank }]
//   outcomes  outcomes[setup][query]: undefined (not run), { error } or { ids, hits, ms, figures }

const EvaluationReport = (() => {
  // The queries every setup has answered (with hits or an error). Only these count, so that every
  // setup is averaged over the same queries, also after a cancel.
  function completedQueries(run) {
    return run.queries.map((_, q) => q).filter((q) => run.setups.every((_, s) => run.outcomes[s][q] !== undefined));
  }

  // One row of the results table per setup: the mean figures and the latency percentiles over its
  // completed queries that did not fail; `failed` counts the ones that did.
  function summarizeEvaluation(run) {
    const completed = completedQueries(run);
    const rows = run.setups.map((setup, s) => {
      const answered = completed.map((q) => run.outcomes[s][q]).filter((outcome) => !outcome.error);
      const figures = answered.map((outcome) => outcome.figures);
      const latencies = answered.map((outcome) => outcome.ms);
      return {
        setup: setup.name,
        namespace: setup.namespace,
        rerank: setup.rerank,
        recall: RankingMetrics.meanOf(figures.map((f) => f.recall)),
        mrr: RankingMetrics.meanOf(figures.map((f) => f.reciprocalRank)),
        ndcg: RankingMetrics.meanOf(figures.map((f) => f.ndcg)),
        p50: RankingMetrics.nearestRankPercentile(latencies, 50),
        p95: RankingMetrics.nearestRankPercentile(latencies, 95),
        ran: answered.length,
        failed: completed.length - answered.length,
      };
    });
    return { k: run.k, totalQueries: run.queries.length, completed, cancelled: run.cancelled, rows };
  }

  // The columns of the results table after "Setup", with the direction that is better.
  const EVALUATION_COLUMNS = [
    { key: 'recall', label: 'Recall', higherIsBetter: true },
    { key: 'mrr', label: 'MRR', higherIsBetter: true },
    { key: 'ndcg', label: 'nDCG', higherIsBetter: true },
    { key: 'p50', label: 'p50', higherIsBetter: false },
    { key: 'p95', label: 'p95', higherIsBetter: false },
  ];

  // Indexes of the rows holding the best value of `key` as shown (two decimals for figures, whole
  // milliseconds for latencies), ties included. Nothing is best among fewer than two values.
  function bestRows(rows, column) {
    const shown = (value) => (column.higherIsBetter ? Math.round(value * 100) : -Math.round(value));
    const candidates = rows.map((row, i) => [i, row[column.key]]).filter(([, value]) => value !== null);
    if (candidates.length < 2) return new Set();
    const best = Math.max(...candidates.map(([, value]) => shown(value)));
    return new Set(candidates.filter(([, value]) => shown(value) === best).map(([i]) => i));
  }

  // The caption of the results table: k and how many queries the figures stand on.
  function evaluationCaption(summary) {
    const ran = summary.completed.length;
    const queries = ran === summary.totalQueries ? `${ran} queries` : `${ran} of ${summary.totalQueries} queries`;
    return `At k = ${summary.k}, over ${queries}${summary.cancelled ? ' (cancelled)' : ''}`;
  }

  // Everything a run measured, as one JSON document: the table and every query's figures and hits.
  // One setup's summary figures under the names the JSON report and the kept runs both use.
  function setupFigures(row) {
    return {
      recall: row.recall,
      mrr: row.mrr,
      ndcg: row.ndcg,
      p50_ms: row.p50,
      p95_ms: row.p95,
      queries: row.ran,
      failed: row.failed,
    };
  }

  function evaluationJson(run, summary) {
    const report = {
      k: run.k,
      queries: run.queries.length,
      queries_completed: summary.completed.length,
      cancelled: run.cancelled,
      setups: summary.rows.map((row) => ({
        setup: row.setup,
        namespace: row.namespace,
        rerank: row.rerank,
        ...setupFigures(row),
      })),
      per_query: perQueryRows(run, summary).map(({ query, setup, outcome }) => ({
        line: query.line,
        query: query.query,
        relevant: Object.fromEntries(query.grades),
        setup: setup.name,
        ...(outcome.error
          ? { error: outcome.error }
          : {
              recall: outcome.figures.recall,
              reciprocal_rank: outcome.figures.reciprocalRank,
              ndcg: outcome.figures.ndcg,
              latency_ms: outcome.ms,
              hits: outcome.ids,
            }),
      })),
    };
    return JSON.stringify(report, null, 2);
  }

  // The same as CSV: one "summary" row per setup, then one "query" row per query and setup.
  function evaluationCsv(run, summary) {
    const header = [
      'row',
      'setup',
      'namespace',
      'rerank',
      'line',
      'query',
      'recall',
      'mrr',
      'ndcg',
      'latency_ms',
      'p50_ms',
      'p95_ms',
      'queries',
      'failed',
      'error',
    ];
    const summaryRows = summary.rows.map((row) => [
      'summary',
      row.setup,
      row.namespace,
      row.rerank,
      '',
      '',
      row.recall,
      row.mrr,
      row.ndcg,
      '',
      row.p50,
      row.p95,
      row.ran,
      row.failed,
      '',
    ]);
    const queryRows = perQueryRows(run, summary).map(({ query, setup, outcome }) => {
      const f = outcome.figures ?? {};
      return [
        'query',
        setup.name,
        setup.namespace,
        setup.rerank,
        query.line,
        query.query,
        f.recall,
        f.reciprocalRank,
        f.ndcg,
        outcome.ms,
        '',
        '',
        '',
        '',
        outcome.error ?? '',
      ];
    });
    return [header, ...summaryRows, ...queryRows].map((fields) => fields.map(csvField).join(',')).join('\r\n') + '\r\n';
  }

  // Every completed query with each setup's outcome, query by query.
  function perQueryRows(run, summary) {
    return summary.completed.flatMap((q) =>
      run.setups.map((setup, s) => ({ query: run.queries[q], setup, outcome: run.outcomes[s][q] })),
    );
  }

  // A CSV field: quoted when it holds a comma, a quote or a line break; missing values are empty.
  // Text that starts with = + - @, a tab or a CR would run as a formula in a spreadsheet (a query,
  // a namespace or a daemon's error can hold anything), so it is written quoted behind a single
  // quote, which spreadsheets read as "this cell is text". Numbers the page measured are never text:
  // a negative one stays a number.
  function csvField(value) {
    let text = value === null || value === undefined ? '' : String(value);
    const formula = typeof value !== 'number' && /^[=+\-@\t\r]/.test(text);
    if (formula) text = `'${text}`;
    return formula || /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  }

  return Object.freeze({
    summarizeEvaluation,
    setupFigures,
    EVALUATION_COLUMNS,
    bestRows,
    evaluationCaption,
    evaluationJson,
    evaluationCsv,
    csvField,
  });
})();
