// Evaluation runs kept and read back: after a complete evaluation each setup's run is stored in the
// key-value store of the namespace it searched (EvaluationRuns), then the runs of the same query set
// are read back from every namespace of the run, checked against the regression threshold, drawn
// over time and offered to "Compare runs". A cancelled evaluation is not kept: its figures stand on
// fewer queries and would read as a change of quality.

const RunsOverTime = (function () {
  const THRESHOLD_STORAGE_KEY = 'velkembedder_regression_threshold';
  // Runs read per namespace and rerank flag, the latest ones: a store holding thousands of runs of
  // one query set still gives a chart that draws at once and a read that ends in a few seconds.
  const RUNS_READ_PER_SERIES = 50;
  // Values read at once from the store.
  const PARALLEL_READS = 6;

  function element(id) {
    return document.getElementById(`evaluate-${id}`);
  }

  function threshold() {
    return EvaluationTrends.thresholdFrom(element('regression-threshold').value);
  }

  // Every kept run of the query set `fingerprint` in `namespace`, as EvaluationRuns.readLatest
  // gives them: { runs, notes, left }.
  async function readRuns(namespace, fingerprint) {
    const listed = await rpcCall('kvs.list', { namespace, prefix: EvaluationRuns.keyPrefix(fingerprint) });
    return EvaluationRuns.readLatest(Array.isArray(listed?.keys) ? listed.keys : [], {
      namespace,
      now: Date.now(),
      perFlag: RUNS_READ_PER_SERIES,
      parallel: PARALLEL_READS,
      read: async (key) => (await rpcCall('kvs.get', { namespace, key }))?.value,
    });
  }

  // Stores each setup's run; gives the parsed runs that were stored and the failures.
  async function saveRuns(run, summary, fingerprint, at) {
    const saved = [];
    const failures = [];
    await Promise.all(
      run.setups.map(async (setup, s) => {
        const value = EvaluationRuns.toStored(run, summary, s, { fingerprint, at });
        const key = EvaluationRuns.keyFor(fingerprint, setup.rerank, at);
        try {
          await rpcCall('kvs.set', { namespace: setup.namespace, key, value });
          saved.push(EvaluationRuns.parse(key, value, at.getTime()).run);
        } catch (error) {
          failures.push(`Could not keep the run of ${setup.name}: ${workErrorMessage(error)}`);
        }
      }),
    );
    return { saved, failures };
  }

  // The warning of one setup's regression: its figures' old and new values, the queries worse.
  function regressionAlert(found) {
    const figures = found.figures
      .map((f) => `${f.label} ${RankingMetrics.twoDecimals(f.before)} \u2192 ${RankingMetrics.twoDecimals(f.after)}`)
      .join(', ');
    const box = alertBox(
      'alert-warning small evaluate-regression',
      'bi-graph-down-arrow',
      makeElement('strong', 'text-break', `Regression in ${found.setup}: `),
      figures,
    );
    box.setAttribute('role', 'alert');
    if (found.queries.length > 0) {
      box.append(makeElement('div', 'mt-1', 'Queries that got worse:'));
      const list = makeElement('ul', 'mb-0');
      for (const row of found.queries) {
        const item = makeElement('li', 'text-break');
        item.append(
          makeElement('span', 'evaluate-regression-query', row.query),
          `: nDCG ${row.ndcg.words}, recall ${row.recall.words}`,
        );
        list.append(item);
      }
      box.append(list);
    }
    return box;
  }

  function showRuns(allRuns, fingerprint) {
    const seriesList = EvaluationTrends.series(allRuns, fingerprint);
    const chartArea = element('runs-chart');
    if (seriesList.length === 0) {
      chartArea.replaceChildren(mutedLine('No complete run of this query set is kept yet.', 'small'));
      return;
    }
    const complete = seriesList.flatMap((series) => series.runs).sort((x, y) => x.time - y.time);
    chartArea.replaceChildren(RunsChart.build(seriesList), RunComparison.build(complete));
  }

  // After an evaluation has ended: keeps it (when complete), reads the query set's runs back,
  // flags regressions and draws the runs.
  async function afterEvaluation(run, summary) {
    const notesArea = element('runs-notes');
    const regressionArea = element('regressions');
    regressionArea.replaceChildren();
    notesArea.replaceChildren();
    const fingerprint = EvaluationRuns.fingerprint(run.queries);
    const messages = [];
    let saved = [];
    if (run.cancelled) messages.push('This run was cancelled, so it is not kept.');
    else {
      const outcome = await saveRuns(run, summary, fingerprint, new Date());
      saved = outcome.saved;
      if (outcome.failures.length > 0) {
        notesArea.append(
          alertList('alert-danger small', 'bi-exclamation-triangle-fill', 'Not kept:', outcome.failures),
        );
      }
    }
    const namespaces = [...new Set(run.setups.map((setup) => setup.namespace))];
    const read = await Promise.all(
      namespaces.map((namespace) =>
        readRuns(namespace, fingerprint).catch((error) => ({
          runs: [],
          notes: [`Could not list the runs kept in ${namespace}: ${workErrorMessage(error)}`],
          left: 0,
        })),
      ),
    );
    const allRuns = read.flatMap((r) => r.runs);
    // A run just kept counts even when reading it back failed.
    for (const kept of saved) {
      if (!allRuns.some((other) => other.key === kept.key && other.namespace === kept.namespace)) allRuns.push(kept);
    }
    const left = read.reduce((sum, r) => sum + r.left, 0);
    if (left > 0)
      messages.push(`${left} older run(s) not read; the latest ${RUNS_READ_PER_SERIES} per setup are shown.`);
    const skipped = read.flatMap((r) => r.notes);
    const notes = [];
    if (messages.length > 0) notes.push(mutedLine(messages.join(' '), 'small mb-2'));
    if (skipped.length > 0)
      notes.push(alertList('alert-secondary small', 'bi-info-circle', 'Kept values skipped:', skipped));
    notesArea.append(...notes);

    const limit = threshold();
    const alerts = saved
      .map((newRun) => EvaluationTrends.regression(EvaluationTrends.previousRun(allRuns, newRun), newRun, limit))
      .filter((found) => found !== null)
      .map(regressionAlert);
    regressionArea.replaceChildren(...alerts);
    showRuns(allRuns, fingerprint);
  }

  function init() {
    const input = element('regression-threshold');
    input.value = String(EvaluationTrends.thresholdFrom(readStorage(THRESHOLD_STORAGE_KEY)));
    input.addEventListener('change', () => {
      const value = EvaluationTrends.thresholdFrom(input.value);
      input.value = String(value);
      writeStorage(THRESHOLD_STORAGE_KEY, String(value));
    });
  }

  return Object.freeze({ init, afterEvaluation });
})();
