// Compare tab: one query searched in two setups at once, shown side by side with what moved
// between them and how far the two lists agree. The address holds the whole comparison
// ("#/compare?q=...&k=10&a=docs&ra=0&b=docs&rb=1"): opening the page with such an address runs
// the comparison; an address that arrives while the page is open (back, forward, a location
// changed by another window) only fills the form, and the comparison runs when the user asks.

const Compare = (function () {
  // { query, topK, sides: [{ label, namespace, rerank }, ...] } or a warning.
  function readCompareForm(form) {
    const query = form.elements.query.value.trim();
    if (!query) return { warning: 'Please enter a query to compare.' };
    return {
      input: {
        query,
        topK: setupTopK(form.elements.top_k.value),
        sides: ['a', 'b'].map((side) => ({
          label: side.toUpperCase(),
          namespace: form.elements[`namespace_${side}`].value || getNamespace(),
          rerank: form.elements[`rerank_${side}`].checked,
        })),
      },
    };
  }

  // The address query of a comparison.
  function compareQuery(input) {
    const [a, b] = input.sides;
    const params = new URLSearchParams({
      q: input.query,
      k: String(input.topK),
      a: a.namespace,
      ra: a.rerank ? '1' : '0',
      b: b.namespace,
      rb: b.rerank ? '1' : '0',
    });
    return params.toString();
  }

  // The comparison an address query names, or null when it names none (no query).
  // A side without a namespace takes the current one.
  function compareFromQuery(addressQuery) {
    const params = new URLSearchParams(addressQuery);
    const query = (params.get('q') ?? '').trim();
    if (!query) return null;
    return {
      query,
      topK: setupTopK(params.get('k')),
      sides: ['a', 'b'].map((side) => ({
        label: side.toUpperCase(),
        namespace: params.get(side) || getNamespace(),
        rerank: params.get(`r${side}`) === '1',
      })),
    };
  }

  // Puts a comparison from an address into the form. A namespace the selector does not list is
  // added to it, so the daemon itself says whether it exists.
  function fillCompareForm(form, input) {
    form.elements.query.value = input.query;
    form.elements.top_k.value = String(input.topK);
    input.sides.forEach((side) => {
      const select = form.elements[`namespace_${side.label.toLowerCase()}`];
      if (![...select.options].some((option) => option.value === side.namespace)) {
        select.append(new Option(side.namespace, side.namespace));
      }
      select.value = side.namespace;
      select.dataset.chosen = 'true';
      form.elements[`rerank_${side.label.toLowerCase()}`].checked = side.rerank;
    });
  }

  // Refills a namespace selector with the daemon's namespaces, keeping its choice: the one the user
  // (or an address) made, else the current namespace. A chosen namespace the daemon no longer lists
  // stays as an option while it is chosen.
  function fillSetupNamespaceSelect(select, names) {
    const chosen = select.dataset.chosen === 'true' ? select.value : getNamespace();
    const values = names.includes(chosen) || !chosen ? names : [...names, chosen];
    fillNamespaceSelect(
      select,
      values.map((name) => new Option(name, name, false, name === chosen)),
      false,
    );
    if (values.includes(chosen)) select.value = chosen;
  }

  async function refreshCompareNamespaces(form) {
    try {
      const names = await listNamespaceNames();
      ['namespace_a', 'namespace_b'].forEach((name) => fillSetupNamespaceSelect(form.elements[name], names));
    } catch (error) {
      console.error('[Compare] Failed to load namespaces:', error);
    }
  }

  // The summary line: how many ids both lists hold, their Jaccard index and rank-biased overlap.
  function compareSummary(sides, outcomes) {
    const line = makeElement('p', 'compare-summary mb-3');
    line.setAttribute('role', 'status');
    const failed = sides.filter((_, i) => outcomes[i].status === 'rejected').map((side) => side.label);
    if (failed.length > 0) {
      line.textContent = `No overlap figures: ${failed.length === 2 ? 'both sides' : `side ${failed[0]}`} failed.`;
      return line;
    }
    const [a, b] = outcomes.map((outcome) => outcome.value.ids);
    const parts = [
      `Overlap ${RankingMetrics.overlapCount(a, b)} of ${RankingMetrics.comparisonDepth(a, b)}`,
      `Jaccard ${RankingMetrics.twoDecimals(RankingMetrics.jaccardIndex(a, b))}`,
      `RBO ${RankingMetrics.twoDecimals(RankingMetrics.rankBiasedOverlap(a, b))}`,
    ];
    parts.forEach((part, i) => {
      if (i > 0) line.append(' \u00b7 ');
      line.append(makeElement('span', 'fw-semibold', part));
    });
    return line;
  }

  // The badge colour of relation words.
  function relationBadgeClass(words) {
    if (words.startsWith('only')) return 'text-bg-warning';
    if (words.startsWith('up')) return 'text-bg-success';
    if (words.startsWith('down')) return 'text-bg-danger';
    return 'text-bg-light border';
  }

  // One side's column: its setup and latency as heading, then its hits or its error.
  function compareColumn(input, side, outcome, otherOutcome) {
    const column = makeElement('section', 'col-md-6 compare-side');
    const headingId = `compare-heading-${side.label.toLowerCase()}`;
    column.setAttribute('aria-labelledby', headingId);
    const head = makeElement('div', 'd-flex align-items-baseline gap-2 mb-2');
    const heading = makeElement('h6', 'mb-0', `${side.label}: ${setupName(side.namespace, side.rerank)}`);
    heading.id = headingId;
    head.append(heading);
    column.append(head);

    if (outcome.status === 'rejected') {
      column.append(
        alertBox('alert-danger small mb-0', 'bi-exclamation-triangle-fill', workErrorMessage(outcome.reason)),
      );
      return column;
    }
    const { hits, ids, ms } = outcome.value;
    head.append(makeElement('span', 'small text-muted compare-latency', RankingMetrics.millisecondsText(ms)));
    if (hits.length === 0) {
      column.append(mutedLine('No results', 'small'));
      return column;
    }
    // Against a failed other side there is nothing to relate to.
    const relations =
      otherOutcome.status === 'fulfilled'
        ? RankingMetrics.listRelations(ids, otherOutcome.value.ids, side.label)
        : null;
    const list = makeElement('ol', 'list-group compare-hits');
    hits.forEach((hit, index) => {
      const extra = relations
        ? [makeElement('span', `badge compare-relation ${relationBadgeClass(relations[index])}`, relations[index])]
        : [];
      list.append(
        setupHitItem(hit, index + 1, extra, {
          namespace: side.namespace,
          query: input.query,
          rerank: side.rerank,
          topK: input.topK,
          list: `compare-${side.label.toLowerCase()}`,
        }),
      );
    });
    column.append(list);
    return column;
  }

  function renderComparison(input, outcomes) {
    const row = makeElement('div', 'row g-3');
    row.append(...input.sides.map((side, i) => compareColumn(input, side, outcomes[i], outcomes[1 - i])));
    return [compareSummary(input.sides, outcomes), row];
  }

  // Runs both searches at once and shows them. The address then names this comparison: a new entry
  // for one the user started, the same entry for one that an address asked for.
  async function runComparison(form, input, { fromAddress = false } = {}) {
    const button = form.querySelector('button[type="submit"]');
    if (button.disabled) return;
    const results = document.getElementById('compare-results');
    const restoreButton = showButtonBusy(button, 'Comparing...');
    const busyLine = makeElement('div', 'text-center text-muted py-3');
    busyLine.append(busySpinner('me-2'), 'Searching both setups...');
    results.replaceChildren(busyLine);

    showViewAddress('compare', compareQuery(input), fromAddress);
    try {
      const outcomes = await Promise.allSettled(
        input.sides.map((side) => timedSearch(input.query, input.topK, side.namespace, side.rerank)),
      );
      results.replaceChildren(...renderComparison(input, outcomes));
    } finally {
      restoreButton();
    }
  }

  // An address that arrives while the page is open may come from another window that holds this
  // one (window.open, then changes of its location): it fills the form and waits for a click, so
  // no other page can make the dashboard send searches. The address the page opens with runs.
  function onCompareAddress(form, query, how) {
    const input = compareFromQuery(query);
    if (!input) return;
    fillCompareForm(form, input);
    if (how === 'load') {
      runComparison(form, input, { fromAddress: true });
      return;
    }
    document
      .getElementById('compare-results')
      .replaceChildren(mutedLine('Press Compare to run this comparison.', 'text-center py-3'));
  }

  const form = document.getElementById('compare-form');

  function init() {
    fillTopKSelect(form.elements.top_k);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const checked = readCompareForm(form);
      if (!checked.input) {
        document
          .getElementById('compare-results')
          .replaceChildren(alertBox('alert-warning mb-0', 'bi-exclamation-triangle', checked.warning));
        return;
      }
      runComparison(form, checked.input);
    });
    ['namespace_a', 'namespace_b'].forEach((name) =>
      form.elements[name].addEventListener('change', (event) => {
        event.target.dataset.chosen = 'true';
      }),
    );
  }

  // Shows one comparison asked for from elsewhere in the tab (a query of a whole set compared):
  // the form filled with it, the comparison run and its address a new entry.
  function show(input) {
    fillCompareForm(form, input);
    runComparison(form, input);
  }

  return {
    init,
    show,
    onShow: () => refreshCompareNamespaces(form),
    onAddress: (query, how) => onCompareAddress(form, query, how),
  };
})();
