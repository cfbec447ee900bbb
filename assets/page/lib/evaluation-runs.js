// Evaluation runs as the page keeps them: each completed run of one setup is stored in the
// key-value store of the namespace the setup searched, so runs outlive the page and go with the
// namespace. No DOM here.
//
//   key    "_evaluations." fingerprint "." ("rerank" | "no-rerank") "." time
//          fingerprint: 16 hex digits naming the query set (its queries and judgments)
//          time: the run's UTC time as YYYYMMDDTHHMMSSmmmZ (no dots, fixed width, so keys sort by
//          time); at most 59 characters in all. Listing the prefix "_evaluations.<fingerprint>."
//          gives exactly the runs of one query set, without reading any other value.
//   value  { at, namespace, setup, rerank, k, fingerprint, status: "complete" | "cancelled",
//            queries (in the set), completed (run by every setup),
//            summary: { recall, mrr, ndcg, p50_ms, p95_ms, queries, failed },
//            per_query: [{ query, recall, reciprocal_rank, ndcg } or { query, error }] }
//
// Inside the page a run is { key, at, time (ms), namespace, setup, rerank, k, fingerprint,
// cancelled, queries, completed, summary: { recall, mrr, ndcg, p50, p95, ran, failed },
// perQuery: [{ query, recall, reciprocalRank, ndcg } or { query, error }] }.
const EvaluationRuns = (() => {
  // A figure as runs hold it: from 0 to 1, or null where nothing was measured.
  function isFigure(value) {
    return value === null || (typeof value === 'number' && value >= 0 && value <= 1);
  }

  function isLatency(value) {
    return value === null || (typeof value === 'number' && Number.isFinite(value) && value >= 0);
  }

  function perQueryEntry(entry) {
    if (entry === null || typeof entry !== 'object' || typeof entry.query !== 'string') return null;
    if (typeof entry.error === 'string') return { query: entry.query, error: entry.error };
    if (![entry.recall, entry.reciprocal_rank, entry.ndcg].every(isFigure)) return null;
    return { query: entry.query, recall: entry.recall, reciprocalRank: entry.reciprocal_rank, ndcg: entry.ndcg };
  }

  return Object.freeze({
    PREFIX: '_evaluations.',

    // Names a query set by what its figures depend on: each query's normalised text and its ids with
    // their grades. The order of the queries and of the ids does not matter, and neither does
    // whether relevance was written as a list or as grades of 1; a repeated query counts twice.
    fingerprint(queries) {
      const entries = queries.map((q) =>
        JSON.stringify([
          Judgments.normalizeQuery(q.query),
          [...q.grades].map(([id, grade]) => [String(id), grade]).sort(([x], [y]) => StoredValue.compareText(x, y)),
        ]),
      );
      return TextHash.fnv1a64Hex(entries.sort(StoredValue.compareText).join('\n'));
    },

    // "20261217T130604123Z": a time as a key segment.
    timeSegment(date) {
      return date.toISOString().replace(/[-:.]/g, '');
    },

    keyPrefix(fingerprint) {
      return `${EvaluationRuns.PREFIX}${fingerprint}.`;
    },

    keyFor(fingerprint, rerank, date) {
      return `${EvaluationRuns.keyPrefix(fingerprint)}${rerank ? 'rerank' : 'no-rerank'}.${EvaluationRuns.timeSegment(date)}`;
    },

    // The value to store for setup `s` of a run (as evaluate.js keeps it) and its summary (as
    // summarizeEvaluation gives it). A run stopped by a cancel is marked so, whatever it holds.
    toStored(run, summary, s, { fingerprint, at }) {
      const setup = run.setups[s];
      const row = summary.rows[s];
      return {
        at: at.toISOString(),
        namespace: setup.namespace,
        setup: setup.name,
        rerank: setup.rerank,
        k: run.k,
        fingerprint,
        status: run.cancelled ? 'cancelled' : 'complete',
        queries: run.queries.length,
        completed: summary.completed.length,
        summary: EvaluationReport.setupFigures(row),
        per_query: summary.completed.map((q) => {
          const query = run.queries[q].query;
          const outcome = run.outcomes[s][q];
          if (outcome.error) return { query, error: String(outcome.error) };
          const f = outcome.figures;
          return { query, recall: f.recall, reciprocal_rank: f.reciprocalRank, ndcg: f.ndcg };
        }),
      };
    },

    // A stored value read back: { run } or { note } saying why it was skipped.
    parse(key, stored) {
      const skip = (reason) => StoredValue.skip(key, reason);
      const parts = /^_evaluations\.([0-9a-f]{16})\.(rerank|no-rerank)\.\d{8}T\d{9}Z$/.exec(key);
      if (!parts) return skip('not an evaluation run key');
      const value = StoredValue.objectOf(stored);
      if (!value) return skip('not a JSON object');
      // The key is how a run is found, so a value that disagrees with it would be drawn elsewhere.
      if (value.fingerprint !== parts[1]) return skip('its query-set fingerprint is not the one of its key');
      if (value.rerank !== (parts[2] === 'rerank')) return skip('its rerank flag is not the one of its key');
      const time = typeof value.at === 'string' ? Date.parse(value.at) : NaN;
      if (!Number.isFinite(time)) return skip('no valid time');
      if (typeof value.namespace !== 'string' || typeof value.setup !== 'string') return skip('no setup');
      if (!Number.isInteger(value.k) || value.k < 1) return skip('no valid k');
      if (value.status !== 'complete' && value.status !== 'cancelled') return skip('no status complete or cancelled');
      const counts = [value.queries, value.completed, value.summary?.queries, value.summary?.failed];
      if (!counts.every((n) => Number.isInteger(n) && n >= 0)) return skip('no valid query counts');
      const s = value.summary;
      if (![s.recall, s.mrr, s.ndcg].every(isFigure) || ![s.p50_ms, s.p95_ms].every(isLatency)) {
        return skip('a summary figure is not a number from 0 to 1');
      }
      if (!Array.isArray(value.per_query)) return skip('no per-query figures');
      const perQuery = [];
      for (const entry of value.per_query) {
        const checked = perQueryEntry(entry);
        if (!checked) return skip('a per-query entry is not a query with its figures or its error');
        perQuery.push(checked);
      }
      return {
        run: {
          key,
          at: value.at,
          time,
          namespace: value.namespace,
          setup: value.setup,
          rerank: value.rerank,
          k: value.k,
          fingerprint: value.fingerprint,
          cancelled: value.status === 'cancelled',
          queries: value.queries,
          completed: value.completed,
          summary: {
            recall: s.recall,
            mrr: s.mrr,
            ndcg: s.ndcg,
            p50: s.p50_ms,
            p95: s.p95_ms,
            ran: s.queries,
            failed: s.failed,
          },
          perQuery,
        },
      };
    },
  });
})();
