// Evaluation runs over time, for one query set (one fingerprint): each setup's series of figures,
// the regressions of a new run against the run before it, and how each query's nDCG changed
// between two runs. Runs are the ones EvaluationRuns.parse gives; cancelled runs never take part,
// since their figures stand on fewer queries. No DOM here (twoDecimals comes from
// ranking-metrics.js, setupName from setup-name.js).
const EvaluationTrends = (() => {
  // A change is told when it shows at two decimals, so no query is called worse by "down 0.00".
  const shownChange = (before, after) => Math.round((after - before) * 100);

  // How one figure of one query moved: { before, after, change, words }. Words: "down 0.25",
  // "up 0.10", "no change", or, where a side has no figure, "failed" (the later run), "failed
  // before", "not in the earlier run".
  function figureChange(before, after, key) {
    const b = before === undefined ? undefined : before.error ? null : before[key];
    const a = after.error ? null : after[key];
    if (b === undefined) return { before: null, after: a, change: null, words: 'not in the earlier run' };
    if (a === null || a === undefined) return { before: b, after: null, change: null, words: 'failed' };
    if (b === null) return { before: null, after: a, change: null, words: 'failed before' };
    const shown = shownChange(b, a);
    const words =
      shown < 0
        ? `down ${RankingMetrics.twoDecimals(b - a)}`
        : shown > 0
          ? `up ${RankingMetrics.twoDecimals(a - b)}`
          : 'no change';
    return { before: b, after: a, change: a - b, words };
  }

  // Pairs each query of `after` with the same query of `before`: by normalised text, a repeated
  // query with the same repetition of the other run.
  function pairedQueries(before, after) {
    const earlier = new Map();
    for (const entry of before.perQuery) {
      const text = Judgments.normalizeQuery(entry.query);
      if (!earlier.has(text)) earlier.set(text, []);
      earlier.get(text).push(entry);
    }
    return after.perQuery.map((entry) => [earlier.get(Judgments.normalizeQuery(entry.query))?.shift(), entry]);
  }

  // Order of the per-query list: regressions first (the largest fall first), then queries that
  // failed, then those without an earlier figure, unchanged ones, and improvements (largest first);
  // within a group, the order of the later run.
  function changeGroup(row) {
    if (row.ndcg.words === 'failed') return 1;
    if (row.ndcg.change === null) return 2;
    const shown = shownChange(row.ndcg.before, row.ndcg.after);
    return shown < 0 ? 0 : shown === 0 ? 3 : 4;
  }

  const sameSeries = (x, y) => x.namespace === y.namespace && x.rerank === y.rerank && x.k === y.k;

  return Object.freeze({
    DEFAULT_THRESHOLD: 0.02,

    // The figures a chart draws, in its order.
    FIGURES: Object.freeze([
      { key: 'recall', label: 'Recall' },
      { key: 'mrr', label: 'MRR' },
      { key: 'ndcg', label: 'nDCG' },
    ]),

    // The regression threshold from its text (local storage or the field): a number from 0 to 1,
    // else the default.
    thresholdFrom(text) {
      const value = typeof text === 'string' && text.trim() !== '' ? Number(text) : NaN;
      return Number.isFinite(value) && value >= 0 && value <= 1 ? value : EvaluationTrends.DEFAULT_THRESHOLD;
    },

    // One series per setup (namespace, rerank) and k, oldest run first: [{ setup, namespace,
    // rerank, k, runs }], by setup name and k. Figures at different k do not belong on one line.
    // The series is named from its setup, never from what one of its runs calls itself.
    series(runs, fingerprint) {
      const found = [];
      const complete = runs.filter((run) => !run.cancelled && run.fingerprint === fingerprint);
      for (const run of [...complete].sort((x, y) => x.time - y.time || StoredValue.compareText(x.key, y.key))) {
        let series = found.find((s) => sameSeries(s, run));
        if (!series) {
          const setup = setupName(run.namespace, run.rerank);
          series = { setup, namespace: run.namespace, rerank: run.rerank, k: run.k, runs: [] };
          found.push(series);
        }
        series.runs.push(run);
      }
      return found.sort((x, y) => StoredValue.compareText(x.setup, y.setup) || x.k - y.k);
    },

    // The latest complete run before `run` of the same query set, setup and k; null when none.
    previousRun(runs, run) {
      let previous = null;
      for (const other of runs) {
        if (other.cancelled || other.key === run.key || other.fingerprint !== run.fingerprint) continue;
        if (!sameSeries(other, run) || other.time >= run.time) continue;
        if (!previous || other.time > previous.time) previous = other;
      }
      return previous;
    },

    // The per-query change from `before` to `after`: one row per query of `after`, { query, ndcg,
    // recall, worse }, each figure as { before, after, change, words }; regressions first. A query
    // is worse when its nDCG or recall fell, or it failed only in `after`.
    perQueryChanges(before, after) {
      const rows = pairedQueries(before, after).map(([earlier, later], index) => {
        const ndcg = figureChange(earlier, later, 'ndcg');
        const recall = figureChange(earlier, later, 'recall');
        const fell = (f) => f.change !== null && shownChange(f.before, f.after) < 0;
        return {
          query: later.query,
          index,
          ndcg,
          recall,
          worse: fell(ndcg) || fell(recall) || ndcg.words === 'failed',
        };
      });
      // Falls and rises are ordered by the change as shown, so equal words keep the set's order.
      const size = (row) => {
        const group = changeGroup(row);
        if (group === 0) return shownChange(row.ndcg.before, row.ndcg.after);
        return group === 4 ? -shownChange(row.ndcg.before, row.ndcg.after) : 0;
      };
      return rows.sort((x, y) => changeGroup(x) - changeGroup(y) || size(x) - size(y) || x.index - y.index);
    },

    // The regression of `run` against `previous`: null when neither nDCG nor recall fell by more
    // than `threshold`; otherwise { setup, figures: [{ label, before, after }], queries } with
    // the rows of the queries that got worse.
    regression(previous, run, threshold = EvaluationTrends.DEFAULT_THRESHOLD) {
      if (!previous || run.cancelled || previous.cancelled) return null;
      const figures = [
        { key: 'ndcg', label: 'nDCG' },
        { key: 'recall', label: 'Recall' },
      ]
        .map(({ key, label }) => ({ label, before: previous.summary[key], after: run.summary[key] }))
        // The margin keeps a fall of exactly the threshold (0.50 to 0.48) from counting through
        // the rounding of binary fractions.
        .filter((f) => f.before !== null && f.after !== null && f.before - f.after > threshold + 1e-9);
      if (figures.length === 0) return null;
      const queries = EvaluationTrends.perQueryChanges(previous, run).filter((row) => row.worse);
      return { setup: setupName(run.namespace, run.rerank), figures, queries };
    },
  });
})();
