// Evaluation runs as the page keeps them: each completed run of one setup is stored in the
// key-value store of the namespace the setup searched, so runs outlive the page and go with the
// namespace. No DOM here.
//
//   key    "_evaluations." fingerprint "." ("rerank" | "no-rerank") "." time
//          fingerprint: 16 hex digits naming the query set (its queries and judgments)
//          time: the run's UTC time as YYYYMMDDTHHMMSSmmmZ (no dots, fixed width, so keys sort by
//          time), the same instant as the value's `at`; at most 59 characters in all. Listing the
//          prefix "_evaluations.<fingerprint>." gives exactly the runs of one query set, without
//          reading any other value.
//   value  { at, namespace, setup, rerank, k, fingerprint, status: "complete" | "cancelled",
//            queries (in the set), completed (run by every setup),
//            summary: { recall, mrr, ndcg, p50_ms, p95_ms, queries, failed },
//            per_query: [{ query, recall, reciprocal_rank, ndcg } or { query, error }] }
//
// Inside the page a run is { key, at, time (ms), namespace, setup, rerank, k, fingerprint,
// cancelled, queries, completed, summary: { recall, mrr, ndcg, p50, p95, ran, failed },
// perQuery: [{ query, recall, reciprocalRank, ndcg } or { query, error }] }; its setup is named
// from its namespace and rerank flag, whatever name the stored value gives.
//
// Anyone can write to the store, so a run's time is believed only when its key says the same
// instant and it is not in the future: a key that lies about its time would otherwise decide which
// runs are read, and a run dated ahead would stand as the latest of its setup.
const EvaluationRuns = (() => {
  // How far ahead of this browser's clock a run may be dated: the clocks of the browsers that
  // write to one store disagree by seconds, or by minutes where one is not kept in time; a run
  // further ahead than that is no clock's doing.
  const CLOCK_SKEW_MS = 5 * 60 * 1000;

  const KEY_SHAPE = /^_evaluations\.([0-9a-f]{16})\.(rerank|no-rerank)\.(\d{8}T\d{9}Z)$/;

  // The instant a key's time segment names, in ms; NaN for a segment that names no real instant
  // (month 13, 30 February, second 61).
  function segmentTime(segment) {
    const parts = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})(\d{3})Z$/.exec(segment);
    if (!parts) return NaN;
    const [year, month, day, hour, minute, second, ms] = parts.slice(1).map(Number);
    const time = Date.UTC(year, month - 1, day, hour, minute, second, ms);
    return Number.isFinite(time) && EvaluationRuns.timeSegment(new Date(time)) === segment ? time : NaN;
  }

  // A figure as runs hold it: from 0 to 1, or null where nothing was measured.
  function isFigure(value) {
    return value === null || (typeof value === 'number' && value >= 0 && value <= 1);
  }

  function isLatency(value) {
    return value === null || (typeof value === 'number' && Number.isFinite(value) && value >= 0);
  }

  // What a run's key says: { fingerprint, rerank, time (ms) }, or null for a key that is not one.
  function keyParts(key) {
    const parts = KEY_SHAPE.exec(key);
    const time = parts ? segmentTime(parts[3]) : NaN;
    return Number.isFinite(time) ? { fingerprint: parts[1], rerank: parts[2] === 'rerank', time } : null;
  }

  const timeText = (time) => new Date(time).toISOString();
  // A time further ahead of `now` than the clocks can be apart, and the note's reason for it.
  const isAhead = (time, now) => time > now + CLOCK_SKEW_MS;
  const aheadReason = (time) => `its time, ${timeText(time)}, lies in the future`;

  // Runs `task` over `items`, `parallel` at a time; the results in the items' order.
  async function mapInParallel(items, parallel, task) {
    const results = new Array(items.length);
    let next = 0;
    const worker = async () => {
      while (next < items.length) {
        const i = next++;
        results[i] = await task(items[i]);
      }
    };
    await Promise.all(Array.from({ length: Math.min(parallel, items.length) }, worker));
    return results;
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

    // A stored value read back, at `now` (ms): { run } or { note } saying why it was skipped.
    parse(key, stored, now) {
      const skip = (reason) => StoredValue.skip(key, reason);
      const named = keyParts(key);
      if (!named) return skip('not an evaluation run key');
      const value = StoredValue.objectOf(stored);
      if (!value) return skip('not a JSON object');
      // The key is how a run is found, so a value that disagrees with it would be drawn elsewhere.
      if (value.fingerprint !== named.fingerprint) return skip('its query-set fingerprint is not the one of its key');
      if (value.rerank !== named.rerank) return skip('its rerank flag is not the one of its key');
      const time = typeof value.at === 'string' ? Date.parse(value.at) : NaN;
      if (!Number.isFinite(time)) return skip('no valid time');
      if (time !== named.time) return skip(`its time, ${timeText(time)}, is not the one of its key`);
      if (isAhead(time, now)) return skip(aheadReason(time));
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
          setup: setupName(value.namespace, value.rerank),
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

    // Reads the runs of one query set kept in `namespace`, from the keys listed under its prefix:
    // for each rerank flag the latest `perFlag` runs by the time in their keys, `parallel` reads
    // at a time through `read(key)` (a promise of the stored value). A key that is no run key or
    // is dated in the future is skipped unread; a run skipped once read (its time is not its key's,
    // it names another namespace, it could not be read...) makes room for the next older key, so
    // planted keys never hide the runs behind them. Gives { runs, notes, left }: the runs, a note
    // per skipped key, and how many older keys were left unread.
    async readLatest(keys, { namespace, now, perFlag, parallel, read }) {
      const notes = [];
      const queues = new Map([
        [false, []],
        [true, []],
      ]);
      for (const key of keys.map(String)) {
        const named = keyParts(key);
        if (!named) notes.push(StoredValue.skip(key, 'not an evaluation run key').note);
        else if (isAhead(named.time, now)) notes.push(StoredValue.skip(key, aheadReason(named.time)).note);
        else queues.get(named.rerank).push({ key, time: named.time });
      }
      // Newest first; keys of one instant in text order, so every reader picks the same ones.
      for (const queue of queues.values()) {
        queue.sort((x, y) => y.time - x.time || StoredValue.compareText(y.key, x.key));
      }
      const runs = [];
      const found = new Map([...queues.keys()].map((flag) => [flag, 0]));
      for (;;) {
        const batch = [...queues].flatMap(([flag, queue]) =>
          queue.splice(0, perFlag - found.get(flag)).map(({ key }) => ({ flag, key })),
        );
        if (batch.length === 0) break;
        const answers = await mapInParallel(batch, parallel, ({ key }) =>
          read(key).then(
            (value) => ({ value }),
            (error) => ({ error: typeof error?.message === 'string' ? error.message : String(error) }),
          ),
        );
        batch.forEach(({ flag, key }, i) => {
          const answer = answers[i];
          if ('error' in answer) {
            notes.push(`Could not read ${StoredValue.quoted(key)}: ${answer.error}`);
            return;
          }
          const parsed = EvaluationRuns.parse(key, answer.value, now);
          if (parsed.note) notes.push(parsed.note);
          else if (parsed.run.namespace !== namespace) {
            notes.push(StoredValue.skip(key, 'its namespace is not the one it is stored in').note);
          } else {
            runs.push(parsed.run);
            found.set(flag, found.get(flag) + 1);
          }
        });
      }
      const left = [...queues.values()].reduce((sum, queue) => sum + queue.length, 0);
      return { runs, notes, left };
    },
  });
})();
