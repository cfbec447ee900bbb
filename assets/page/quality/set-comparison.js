// Compare tab, query-set mode: every query of a set runs in setup A and in setup B (the setups and
// Top K of the form above), a few searches at a time, with progress and a cancel; then the mean
// Overlap, Jaccard and RBO and the queries from least to most alike, each with "Open" to show its
// single comparison above.

const SetComparison = (function () {
  // Searches in flight at once, as in Evaluate.
  const PARALLEL_SEARCHES = 3;

  const form = document.getElementById('compare-set-form');
  let current = null;

  function element(id) {
    return document.getElementById(`compare-set-${id}`);
  }

  // The two setups and Top K of the single comparison's form.
  function readSetups() {
    const single = document.getElementById('compare-form');
    return {
      topK: setupTopK(single.elements.top_k.value),
      sides: ['a', 'b'].map((side) => ({
        label: side.toUpperCase(),
        namespace: single.elements[`namespace_${side}`].value || getNamespace(),
        rerank: single.elements[`rerank_${side}`].checked,
      })),
    };
  }

  function showProgress(job) {
    const bar = element('progress');
    bar.setAttribute('aria-valuemax', String(job.total));
    bar.setAttribute('aria-valuenow', String(job.done));
    bar.firstElementChild.style.width = `${job.total === 0 ? 0 : (job.done / job.total) * 100}%`;
    element('progress-text').textContent = `${job.done} of ${job.total} searches${job.cancelled ? ' (cancelled)' : ''}`;
  }

  async function sideOutcome(job, query, side) {
    try {
      const { ids } = await timedSearch(query, job.topK, side.namespace, side.rerank);
      return { ids };
    } catch (error) {
      return { error: workErrorMessage(error) };
    }
  }

  // Runs each query in A and in B, PARALLEL_SEARCHES searches at a time; a cancel stops at once.
  async function execute(job) {
    const tasks = job.queries.flatMap((q, index) => job.sides.map((side, s) => ({ query: q.query, index, side, s })));
    let next = 0;
    const worker = async () => {
      while (!job.cancelled && next < tasks.length) {
        const task = tasks[next++];
        const outcome = await sideOutcome(job, task.query, task.side);
        if (job.cancelled) return;
        job.outcomes[task.index][task.s === 0 ? 'a' : 'b'] = outcome;
        job.done++;
        showProgress(job);
      }
    };
    const cancelled = new Promise((resolve) => {
      job.stop = resolve;
    });
    await Promise.race([Promise.all(Array.from({ length: PARALLEL_SEARCHES }, worker)), cancelled]);
  }

  function meansLine(job, summary) {
    const line = makeElement('p', 'compare-set-means mb-2');
    const m = summary.means;
    const overlap =
      m.overlap === null ? 'n/a' : `${RankingMetrics.twoDecimals(m.overlap)} of ${RankingMetrics.twoDecimals(m.depth)}`;
    [
      `Mean Overlap ${overlap}`,
      `Jaccard ${RankingMetrics.twoDecimals(m.jaccard)}`,
      `RBO ${RankingMetrics.twoDecimals(m.rbo)}`,
    ].forEach((part, i) => {
      if (i > 0) line.append(' \u00b7 ');
      line.append(makeElement('span', 'fw-semibold', part));
    });
    const counts = [`over ${summary.compared.length} of ${job.queries.length} queries`];
    if (summary.failed.length > 0) counts.push(`${summary.failed.length} failed`);
    if (summary.notRun > 0) counts.push(`${summary.notRun} not run (cancelled)`);
    line.append(` (${counts.join(', ')})`);
    return line;
  }

  function openButton(job, query) {
    const button = makeElement('button', 'btn btn-sm btn-outline-secondary ms-auto', 'Open');
    button.type = 'button';
    button.addEventListener('click', () => {
      Compare.show({ query, topK: job.topK, sides: job.sides });
      document.getElementById('compare-results').scrollIntoView({ block: 'nearest' });
    });
    return button;
  }

  function rowsList(job, summary) {
    const list = makeElement('ol', 'list-group compare-set-list');
    for (const row of summary.compared) {
      const item = makeElement('li', 'list-group-item py-2 d-flex flex-wrap align-items-center gap-2');
      item.append(
        makeElement('span', 'text-break compare-set-query', row.query),
        makeElement(
          'span',
          'small text-muted compare-set-figures',
          `Overlap ${row.overlap} of ${row.depth} \u00b7 Jaccard ${RankingMetrics.twoDecimals(row.jaccard)} \u00b7 RBO ${RankingMetrics.twoDecimals(row.rbo)}`,
        ),
        openButton(job, row.query),
      );
      list.append(item);
    }
    for (const row of summary.failed) {
      const item = makeElement('li', 'list-group-item py-2 d-flex flex-wrap align-items-center gap-2');
      const errors = [row.errorA && `A: ${row.errorA}`, row.errorB && `B: ${row.errorB}`].filter(Boolean).join('; ');
      item.append(
        makeElement('span', 'text-break compare-set-query', row.query),
        makeElement('span', 'small text-danger-emphasis text-break', `Failed (${errors})`),
        openButton(job, row.query),
      );
      list.append(item);
    }
    return list;
  }

  function showResults(job) {
    const summary = QuerySetComparison.summarize(job.outcomes);
    const heading = makeElement(
      'p',
      'small text-muted mb-1',
      `${job.sides[0].label}: ${setupName(job.sides[0].namespace, job.sides[0].rerank)} \u00b7 ` +
        `${job.sides[1].label}: ${setupName(job.sides[1].namespace, job.sides[1].rerank)} \u00b7 Top K ${job.topK}. ` +
        'Least alike first.',
    );
    element('results').replaceChildren(heading, meansLine(job, summary), rowsList(job, summary));
  }

  function showWarning(message) {
    element('results').replaceChildren(alertBox('alert-warning mb-0', 'bi-exclamation-triangle', message));
  }

  async function start() {
    const button = form.querySelector('button[type="submit"]');
    if (button.disabled) return;
    const { queries, problems } = QuerySetComparison.queriesOf(form.elements.query_set.value);
    if (queries.length === 0) {
      showWarning(
        problems.length > 0
          ? `No query to run: line ${problems[0].line}: ${problems[0].reason}`
          : 'Please paste a query set.',
      );
      return;
    }
    const { topK, sides } = readSetups();
    const job = {
      queries,
      topK,
      sides,
      outcomes: queries.map((q) => ({ query: q.query, a: undefined, b: undefined })),
      cancelled: false,
      done: 0,
      total: queries.length * 2,
    };
    current = job;
    const restore = showButtonBusy(button, 'Comparing...');
    const cancel = element('cancel');
    cancel.disabled = false;
    element('progress-area').classList.remove('d-none');
    showProgress(job);
    element('results').replaceChildren(
      ...(problems.length > 0
        ? [
            mutedLine(
              `${problems.length} line(s) left out, first: line ${problems[0].line}: ${problems[0].reason}`,
              'small',
            ),
          ]
        : []),
    );
    const kept = [...element('results').childNodes];
    try {
      await execute(job);
    } finally {
      const hadFocus = document.activeElement === cancel;
      cancel.disabled = true;
      restore();
      if (hadFocus) button.focus();
    }
    showResults(job);
    element('results').prepend(...kept);
  }

  function cancelRun() {
    const job = current;
    if (!job || job.cancelled || !job.stop) return;
    job.cancelled = true;
    showProgress(job);
    job.stop();
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    start();
  });
  element('cancel').addEventListener('click', cancelRun);

  return Object.freeze({ start, cancel: cancelRun });
})();
