// Evaluation runs kept and read back: after a complete evaluation each setup's run is stored in the
// key-value store of the namespace it searched (EvaluationRuns), then the runs of the same query set
// are read back from every namespace of the run, checked against the regression threshold, drawn
// over time and offered to "Compare runs". A cancelled evaluation is not kept: its figures stand on
// fewer queries and would read as a change of quality. What is drawn is read again when another
// namespace is made current.

const RunsOverTime = (function () {
  const THRESHOLD_STORAGE_KEY = 'velkembedder_regression_threshold';
  // Runs read per namespace and rerank flag, the latest ones: a store holding thousands of runs of
  // one query set still gives a chart that draws at once and a read that ends in a few seconds.
  const RUNS_READ_PER_SERIES = 50;
  // Values read at once from the store.
  const PARALLEL_READS = 6;
  // Skipped values listed one by one; past this many the rest are counted.
  const NOTES_SHOWN = 200;

  // What the chart shows: the runs of the latest evaluation's query set in the namespaces it
  // searched, { fingerprint, namespaces, cancelled, failures }; null until an evaluation has ended.
  let shown = null;
  // Number of the latest read: an earlier read that ends later draws nothing.
  let latestRead = 0;
  // The namespace changed while the tab was hidden.
  let readWhenShown = false;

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

  // The notes of the evaluation itself: what could not be kept, or that nothing was.
  function evaluationNotes(view) {
    const notes = [];
    if (view.failures.length > 0) {
      notes.push(alertList('alert-danger small', 'bi-exclamation-triangle-fill', 'Not kept:', view.failures));
    }
    if (view.cancelled) notes.push(mutedLine('This run was cancelled, so it is not kept.', 'small mb-2'));
    return notes;
  }

  // Reads the runs of `view` (a query set in the namespaces an evaluation searched) and draws them
  // with their notes, unless a later read has started meanwhile. `saved`, the runs just kept,
  // count even when reading them back failed. Gives every run read.
  async function readAndDraw(view, saved = []) {
    const reading = ++latestRead;
    const read = await Promise.all(
      view.namespaces.map((namespace) =>
        readRuns(namespace, view.fingerprint).catch((error) => ({
          runs: [],
          notes: [`Could not list the runs kept in ${namespace}: ${workErrorMessage(error)}`],
          left: 0,
        })),
      ),
    );
    const allRuns = read.flatMap((r) => r.runs);
    for (const kept of saved) {
      if (!allRuns.some((other) => other.key === kept.key && other.namespace === kept.namespace)) allRuns.push(kept);
    }
    if (reading !== latestRead) return allRuns;
    const notes = evaluationNotes(view);
    const left = read.reduce((sum, r) => sum + r.left, 0);
    if (left > 0) {
      notes.push(
        mutedLine(
          `${left} older run(s) not read; the latest ${RUNS_READ_PER_SERIES} per setup are shown.`,
          'small mb-2',
        ),
      );
    }
    const skipped = read.flatMap((r) => r.notes);
    if (skipped.length > 0) {
      notes.push(
        alertList('alert-secondary small', 'bi-info-circle', 'Kept values skipped:', skipped, { most: NOTES_SHOWN }),
      );
    }
    element('runs-notes').replaceChildren(...notes);
    showRuns(allRuns, view.fingerprint);
    return allRuns;
  }

  // After an evaluation has ended: keeps it (when complete), reads the query set's runs back,
  // flags regressions and draws the runs.
  async function afterEvaluation(run, summary) {
    const notesArea = element('runs-notes');
    const regressionArea = element('regressions');
    regressionArea.replaceChildren();
    notesArea.replaceChildren();
    const view = {
      fingerprint: EvaluationRuns.fingerprint(run.queries),
      namespaces: [...new Set(run.setups.map((setup) => setup.namespace))],
      cancelled: run.cancelled,
      failures: [],
    };
    let saved = [];
    if (!run.cancelled) {
      const outcome = await saveRuns(run, summary, view.fingerprint, new Date());
      saved = outcome.saved;
      view.failures = outcome.failures;
    }
    notesArea.replaceChildren(...evaluationNotes(view));
    shown = view;
    const allRuns = await readAndDraw(view, saved);
    // Regressions are the evaluation's own: a later read of the same runs leaves them as they are.
    if (shown !== view) return;
    const limit = threshold();
    const alerts = saved
      .map((newRun) => EvaluationTrends.regression(EvaluationTrends.previousRun(allRuns, newRun), newRun, limit))
      .filter((found) => found !== null)
      .map(regressionAlert);
    regressionArea.replaceChildren(...alerts);
  }

  // The runs drawn follow the store: another namespace made current (one deleted takes its runs
  // along, another page may have kept runs meanwhile) reads them again, at once while the tab is
  // shown, else when it is next shown.
  function onNamespaceChanged() {
    if (!shown) return;
    if (element('runs').closest('.tab-pane').classList.contains('active')) readAndDraw(shown);
    else readWhenShown = true;
  }

  function onTabShown() {
    if (!readWhenShown) return;
    readWhenShown = false;
    readAndDraw(shown);
  }

  function init() {
    const input = element('regression-threshold');
    input.value = String(EvaluationTrends.thresholdFrom(readStorage(THRESHOLD_STORAGE_KEY)));
    input.addEventListener('change', () => {
      const value = EvaluationTrends.thresholdFrom(input.value);
      input.value = String(value);
      writeStorage(THRESHOLD_STORAGE_KEY, String(value));
    });
    document.getElementById('tab-btn-evaluate').addEventListener('shown.bs.tab', onTabShown);
    // The event's name is main.js's, which runs after this script.
    document.addEventListener('DOMContentLoaded', () =>
      document.addEventListener(NAMESPACE_CHANGED_EVENT, onNamespaceChanged),
    );
  }

  return Object.freeze({ init, afterEvaluation });
})();
