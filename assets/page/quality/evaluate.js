// Evaluate tab: runs every query of a judged query set in every chosen setup (a namespace with
// reranking off or on), a few searches at a time, and shows per setup the mean recall@k, MRR and
// nDCG@k and the latency percentiles, with each query's hits on demand and the whole as CSV or
// JSON. A cancel keeps what has run.

// Searches in flight at once: enough to keep the daemon busy, few enough to leave it to others.
const Evaluate = (function () {
  const EVALUATION_PARALLEL_SEARCHES = 3;
  // A query set is a few thousand lines at most; a bigger file is not read into the page.
  const QUERY_SET_MAX_BYTES = 10 * 1024 * 1024;
  // Bad lines listed one by one; past this many the rest are counted.
  const QUERY_SET_PROBLEMS_SHOWN = 200;

  let evaluationRun = null;
  let evaluationDownloadUrls = [];

  function evaluationElement(id) {
    return document.getElementById(`evaluate-${id}`);
  }

  // --- Namespaces ---------------------------------------------------------------------------------

  function chosenEvaluationNamespaces() {
    return [...evaluationElement('namespace-list').querySelectorAll('input[type="checkbox"]:checked')].map(
      (input) => input.value,
    );
  }

  // One checkbox per namespace; the ones ticked stay ticked (the current namespace at first).
  async function refreshEvaluationNamespaces() {
    const list = evaluationElement('namespace-list');
    const shown = [...list.querySelectorAll('input[type="checkbox"]')];
    let names;
    try {
      names = await listNamespaceNames();
    } catch (error) {
      console.error('[Evaluate] Failed to load namespaces:', error);
      if (shown.length === 0) list.replaceChildren(mutedLine(`Namespaces unavailable: ${error.message}`, 'small'));
      return;
    }
    if (shown.length === names.length && shown.every((input, i) => input.value === names[i])) return;
    const ticked = shown.length > 0 ? new Set(chosenEvaluationNamespaces()) : new Set([getNamespace()]);
    if (names.length === 0) {
      list.replaceChildren(mutedLine('No namespaces', 'small'));
      return;
    }
    list.replaceChildren(
      ...names.map((name, i) => {
        const row = makeElement('div', 'form-check');
        const input = makeElement('input', 'form-check-input');
        input.type = 'checkbox';
        input.id = `evaluate-namespace-${i}`;
        input.value = name;
        input.checked = ticked.has(name);
        const label = makeElement('label', 'form-check-label text-break', name);
        label.htmlFor = input.id;
        row.append(input, label);
        return row;
      }),
    );
  }

  // --- Reading the form ---------------------------------------------------------------------------

  // Every chosen namespace with every chosen rerank option, or a warning.
  function readEvaluationSetups(form) {
    const namespaces = chosenEvaluationNamespaces();
    const rerankOptions = [
      ...(form.elements.without_rerank.checked ? [false] : []),
      ...(form.elements.with_rerank.checked ? [true] : []),
    ];
    if (namespaces.length === 0) return { warning: 'Choose at least one namespace.' };
    if (rerankOptions.length === 0) return { warning: 'Choose Without rerank, With rerank or both.' };
    return {
      setups: namespaces.flatMap((namespace) =>
        rerankOptions.map((rerank) => ({ name: setupName(namespace, rerank), namespace, rerank })),
      ),
    };
  }

  // The bad lines of a query set, each by number and reason.
  function showQuerySetProblems(problems) {
    const area = evaluationElement('problems');
    if (problems.length === 0) {
      area.replaceChildren();
      return;
    }
    area.replaceChildren(
      alertList(
        'alert-warning small mb-0',
        'bi-exclamation-triangle',
        `${problems.length} line(s) of the query set left out:`,
        problems.map(QuerySet.querySetProblemText),
        { most: QUERY_SET_PROBLEMS_SHOWN, listClass: 'evaluate-problem-list', itemClass: '' },
      ),
    );
  }

  function showEvaluationWarning(message) {
    evaluationElement('results').replaceChildren(alertBox('alert-warning mb-0', 'bi-exclamation-triangle', message));
  }

  async function loadQuerySetFile(input, textarea) {
    const file = input.files[0];
    if (!file) return;
    if (file.size > QUERY_SET_MAX_BYTES) {
      showEvaluationWarning(`${file.name} is larger than 10 MB; a query set is a few thousand lines at most.`);
      return;
    }
    try {
      textarea.value = await file.text();
    } catch (error) {
      showEvaluationWarning(`Could not read ${file.name}: ${error.message}`);
      return;
    }
    showQuerySetProblems(QuerySet.parseQuerySet(textarea.value).problems);
  }

  // --- Running ------------------------------------------------------------------------------------

  // One query in one setup: its hits and figures, or the error the search failed with.
  async function evaluationOutcome(run, query, setup) {
    try {
      const { hits, ids, ms } = await timedSearch(query.query, run.k, setup.namespace, setup.rerank);
      return { hits, ids, ms, figures: RankingMetrics.queryFigures(ids, query.grades, run.k) };
    } catch (error) {
      return { error: workErrorMessage(error) };
    }
  }

  function showEvaluationProgress(run) {
    const bar = evaluationElement('progress');
    bar.setAttribute('aria-valuemax', String(run.total));
    bar.setAttribute('aria-valuenow', String(run.done));
    bar.firstElementChild.style.width = `${run.total === 0 ? 0 : (run.done / run.total) * 100}%`;
    const state = run.cancelled ? ' (cancelled)' : '';
    evaluationElement('progress-text').textContent = `${run.done} of ${run.total} searches${state}`;
  }

  // Runs every query in every setup, query by query, EVALUATION_PARALLEL_SEARCHES at a time. A
  // cancel ends the run at once; answers still on their way are dropped.
  async function executeEvaluation(run) {
    const tasks = run.queries.flatMap((query, q) => run.setups.map((setup, s) => ({ query, q, setup, s })));
    let next = 0;
    const worker = async () => {
      while (!run.cancelled && next < tasks.length) {
        const task = tasks[next++];
        const outcome = await evaluationOutcome(run, task.query, task.setup);
        if (run.cancelled) return;
        run.outcomes[task.s][task.q] = outcome;
        run.done++;
        showEvaluationProgress(run);
      }
    };
    const cancelled = new Promise((resolve) => {
      run.stop = resolve;
    });
    const workers = Array.from({ length: EVALUATION_PARALLEL_SEARCHES }, worker);
    await Promise.race([Promise.all(workers), cancelled]);
  }

  async function startEvaluation(form) {
    const runButton = form.querySelector('button[type="submit"]');
    if (runButton.disabled) return;
    const text = form.elements.query_set.value;
    if (text.trim() === '') {
      showQuerySetProblems([]);
      showEvaluationWarning('Please paste or load a query set.');
      return;
    }
    const { queries, problems } = QuerySet.parseQuerySet(text);
    showQuerySetProblems(problems);
    if (queries.length === 0) {
      showEvaluationWarning('The query set holds no query to run.');
      return;
    }
    const chosen = readEvaluationSetups(form);
    if (!chosen.setups) {
      showEvaluationWarning(chosen.warning);
      return;
    }

    const run = {
      k: setupTopK(form.elements.top_k.value),
      queries,
      setups: chosen.setups,
      outcomes: chosen.setups.map(() => new Array(queries.length).fill(undefined)),
      cancelled: false,
      done: 0,
      total: queries.length * chosen.setups.length,
    };
    evaluationRun = run;
    const restoreButton = showButtonBusy(runButton, 'Evaluating...');
    const cancelButton = evaluationElement('cancel');
    cancelButton.disabled = false;
    evaluationElement('progress-area').classList.remove('d-none');
    showEvaluationProgress(run);
    const busyLine = makeElement('div', 'text-center text-muted py-3');
    busyLine.append(busySpinner('me-2'), 'Evaluating...');
    evaluationElement('results').replaceChildren(busyLine);
    try {
      await executeEvaluation(run);
    } finally {
      // The focus would be lost with the button about to be disabled; it goes to the run button.
      const hadFocus = document.activeElement === cancelButton;
      cancelButton.disabled = true;
      restoreButton();
      if (hadFocus) runButton.focus();
    }
    showEvaluationResults(run);
  }

  function cancelEvaluation() {
    const run = evaluationRun;
    if (!run || run.cancelled || !run.stop) return;
    run.cancelled = true;
    showEvaluationProgress(run);
    run.stop();
  }

  // --- Results ------------------------------------------------------------------------------------

  function evaluationCellText(column, value) {
    return column.higherIsBetter ? RankingMetrics.twoDecimals(value) : RankingMetrics.millisecondsText(value);
  }

  function evaluationTable(summary) {
    const table = makeElement('table', 'table table-sm table-bordered align-middle evaluate-table caption-top');
    table.createCaption().textContent = EvaluationReport.evaluationCaption(summary);
    const headRow = table.createTHead().insertRow();
    ['Setup', ...EvaluationReport.EVALUATION_COLUMNS.map((column) => column.label)].forEach((label) => {
      const th = makeElement('th', '', label);
      th.scope = 'col';
      headRow.append(th);
    });
    const best = EvaluationReport.EVALUATION_COLUMNS.map((column) => EvaluationReport.bestRows(summary.rows, column));
    const body = table.createTBody();
    summary.rows.forEach((row, r) => {
      const tr = body.insertRow();
      const th = makeElement('th', 'text-break', row.setup);
      th.scope = 'row';
      if (row.failed > 0) th.append(makeElement('span', 'small text-danger-emphasis ms-1', `(${row.failed} failed)`));
      tr.append(th);
      EvaluationReport.EVALUATION_COLUMNS.forEach((column, c) => {
        const td = makeElement('td', '', evaluationCellText(column, row[column.key]));
        if (best[c].has(r)) {
          td.classList.add('fw-bold', 'evaluate-best');
          td.append(' ', makeElement('span', 'badge text-bg-success', 'best'));
        }
        tr.append(td);
      });
    });
    return table;
  }

  // The "Download results" menu: the run as CSV and as JSON, each a file made in the page.
  function evaluationDownloads(run, summary) {
    evaluationDownloadUrls.forEach((url) => URL.revokeObjectURL(url));
    const files = [
      ['Results as CSV', 'evaluation-results.csv', 'text/csv', EvaluationReport.evaluationCsv(run, summary)],
      ['Results as JSON', 'evaluation-results.json', 'application/json', EvaluationReport.evaluationJson(run, summary)],
    ];
    evaluationDownloadUrls = files.map(([, , type, content]) => URL.createObjectURL(new Blob([content], { type })));
    const menu = makeElement('div', 'dropdown mb-3');
    const toggle = makeElement('button', 'btn btn-sm btn-outline-secondary dropdown-toggle');
    toggle.type = 'button';
    toggle.id = 'evaluate-download';
    toggle.setAttribute('data-bs-toggle', 'dropdown');
    toggle.setAttribute('aria-expanded', 'false');
    setButtonLabel(toggle, 'Download results', 'bi-download');
    const items = makeElement('ul', 'dropdown-menu');
    files.forEach(([label, fileName], i) => {
      const link = makeElement('a', 'dropdown-item', label);
      link.href = evaluationDownloadUrls[i];
      link.download = fileName;
      const item = makeElement('li');
      item.append(link);
      items.append(item);
    });
    menu.append(toggle, items);
    return menu;
  }

  // One setup's hits for a query, relevant ones marked, and the relevant ids it did not find.
  function evaluationSetupHits(run, query, setup, outcome) {
    const block = makeElement('div', 'mb-3');
    block.append(makeElement('div', 'fw-semibold small mb-1 text-break', setup.name));
    if (outcome.error) {
      block.append(alertBox('alert-danger small mb-0 py-2', 'bi-exclamation-triangle-fill', outcome.error));
      return block;
    }
    const f = outcome.figures;
    block.append(
      mutedLine(
        `Recall ${RankingMetrics.twoDecimals(f.recall)} \u00b7 Reciprocal rank ${RankingMetrics.twoDecimals(f.reciprocalRank)} \u00b7 ` +
          `nDCG ${RankingMetrics.twoDecimals(f.ndcg)} \u00b7 ${RankingMetrics.millisecondsText(outcome.ms)}`,
        'small mb-1',
      ),
    );
    if (outcome.hits.length === 0) block.append(mutedLine('No results', 'small'));
    else {
      const list = makeElement('ol', 'list-group evaluate-hits');
      const marked = new Set();
      outcome.hits.forEach((hit, index) => {
        const id = outcome.ids[index];
        const relevant = query.grades.has(id) && !marked.has(id);
        if (relevant) marked.add(id);
        const words = query.graded ? `relevant, grade ${query.grades.get(id)}` : 'relevant';
        const extra = relevant ? [makeElement('span', 'badge text-bg-success evaluate-relevant', words)] : [];
        list.append(
          setupHitItem(hit, index + 1, extra, {
            namespace: setup.namespace,
            query: query.query,
            rerank: setup.rerank,
            topK: run.k,
            list: 'evaluate',
          }),
        );
      });
      block.append(list);
    }
    const missed = [...query.grades.keys()].filter((id) => !outcome.ids.includes(id));
    if (missed.length > 0)
      block.append(mutedLine(`Relevant, not found: ${missed.join(', ')}`, 'small mt-1 text-break'));
    return block;
  }

  // Each counted query as a disclosure; its hits are built when it is first opened.
  function evaluationPerQuery(run, summary) {
    const section = makeElement('div', 'evaluate-per-query');
    section.append(makeElement('h6', 'mt-2', 'Per-query results'));
    summary.completed.forEach((q) => {
      const query = run.queries[q];
      const details = makeElement('details', 'mb-2 evaluate-query');
      details.append(makeElement('summary', 'text-break', `Line ${query.line}: ${query.query}`));
      details.addEventListener('toggle', () => {
        if (!details.open || details.childElementCount > 1) return;
        const body = makeElement('div', 'ps-3 pt-2');
        body.append(...run.setups.map((setup, s) => evaluationSetupHits(run, query, setup, run.outcomes[s][q])));
        details.append(body);
      });
      section.append(details);
    });
    return section;
  }

  function showEvaluationResults(run) {
    const summary = EvaluationReport.summarizeEvaluation(run);
    const wrapper = makeElement('div', 'table-responsive');
    wrapper.append(evaluationTable(summary));
    evaluationElement('results').replaceChildren(
      wrapper,
      evaluationDownloads(run, summary),
      evaluationPerQuery(run, summary),
    );
    RunsOverTime.afterEvaluation(run, summary);
  }

  function init() {
    RunsOverTime.init();
    const form = document.getElementById('evaluate-form');
    fillTopKSelect(form.elements.top_k);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      startEvaluation(form);
    });
    evaluationElement('cancel').addEventListener('click', cancelEvaluation);
    evaluationElement('file').addEventListener('change', (event) =>
      loadQuerySetFile(event.target, form.elements.query_set),
    );
    JudgmentsPanel.init();
  }

  function onShow() {
    refreshEvaluationNamespaces();
    JudgmentsPanel.show();
  }

  return { init, onShow };
})();
