// "Compare runs": two kept runs of one query set, each query's nDCG change between them,
// regressions first, and for each query a way to open it in the Compare tab with the two setups.

const RunComparison = (function () {
  function runLabel(run) {
    return `${run.setup} (k = ${run.k}), ${RunsChart.runTime(run)}`;
  }

  function runSelect(id, label, runs, chosen) {
    const wrapper = makeElement('div', 'col-md-5');
    const labelElement = makeElement('label', 'form-label small', label);
    labelElement.htmlFor = id;
    const select = makeElement('select', 'form-select form-select-sm');
    select.id = id;
    runs.forEach((run, i) => select.append(new Option(runLabel(run), String(i), false, i === chosen)));
    wrapper.append(labelElement, select);
    return { wrapper, select };
  }

  // The Compare tab's address for one query between the setups of two runs (A the earlier).
  function compareAddress(query, earlier, later) {
    return new URLSearchParams({
      q: query,
      k: String(later.k),
      a: earlier.namespace,
      ra: earlier.rerank ? '1' : '0',
      b: later.namespace,
      rb: later.rerank ? '1' : '0',
    }).toString();
  }

  function changeBadgeClass(words) {
    if (words.startsWith('down') || words === 'failed') return 'text-bg-danger';
    if (words.startsWith('up')) return 'text-bg-success';
    return 'text-bg-light border';
  }

  function changeList(earlier, later) {
    const rows = EvaluationTrends.perQueryChanges(earlier, later);
    if (rows.length === 0) return mutedLine('The later run holds no query.', 'small');
    const list = makeElement('ol', 'list-group run-comparison-list');
    for (const row of rows) {
      const item = makeElement('li', 'list-group-item py-2 d-flex flex-wrap align-items-center gap-2');
      const open = makeElement('button', 'btn btn-sm btn-outline-secondary ms-auto', 'Open in Compare');
      open.type = 'button';
      // The address is the router's: the Compare tab fills its form from it, as for any address.
      open.addEventListener('click', () => {
        location.hash = `#/compare?${compareAddress(row.query, earlier, later)}`;
      });
      item.append(
        makeElement('span', 'text-break run-comparison-query', row.query),
        makeElement('span', `badge run-comparison-change ${changeBadgeClass(row.ndcg.words)}`, row.ndcg.words),
        open,
      );
      list.append(item);
    }
    return list;
  }

  // The "Compare runs" controls for `runs` (complete runs, oldest first): by default the latest run
  // against the one before it.
  function build(runs) {
    const section = makeElement('section', 'run-comparison mt-3');
    section.setAttribute('aria-labelledby', 'evaluate-run-comparison-heading');
    const heading = makeElement('h6', '', 'Compare runs');
    heading.id = 'evaluate-run-comparison-heading';
    section.append(heading);
    if (runs.length < 2) {
      section.append(mutedLine('Two runs of this query set are needed to compare them.', 'small'));
      return section;
    }
    const row = makeElement('div', 'row g-2 align-items-end mb-2');
    const earlier = runSelect('evaluate-run-earlier', 'Earlier run', runs, runs.length - 2);
    const later = runSelect('evaluate-run-later', 'Later run', runs, runs.length - 1);
    const buttonColumn = makeElement('div', 'col-md-2');
    const button = makeElement('button', 'btn btn-sm btn-secondary w-100', 'Compare runs');
    button.type = 'button';
    buttonColumn.append(button);
    row.append(earlier.wrapper, later.wrapper, buttonColumn);
    const output = makeElement('div', 'run-comparison-output');
    button.addEventListener('click', () => {
      output.replaceChildren(changeList(runs[Number(earlier.select.value)], runs[Number(later.select.value)]));
    });
    section.append(row, output);
    return section;
  }

  return Object.freeze({ build });
})();
