// ---------------------------------------------------------------------------------------------
// Search tab: semantic search in the selected namespace, optionally reranked.
// ---------------------------------------------------------------------------------------------

function readSearchForm(form) {
  const query = form.elements.query.value.trim();
  if (!query) return { warning: 'Please enter a search query.' };
  const topK = parseInt(form.elements.top_k.value, 10);
  return {
    input: {
      query,
      topK: Number.isNaN(topK) ? 10 : topK,
      namespace: form.elements.namespace.value || getNamespace(),
      useRerank: form.elements.rerank.checked,
    },
  };
}

function renderSearchResults(result, input) {
  const hits = result?.hits ?? [];
  const query = `<em>${escapeHtml(input.query)}</em>`;
  if (hits.length === 0) {
    return workAlert('info', `No results found for: ${query}`, 'bi-info-circle');
  }
  const namespace = result.namespace || input.namespace;
  const summary = workAlert(
    'success',
    `<strong>${hits.length}</strong> result(s) for: ${query} ` +
      `<span class="text-muted">(namespace: ${escapeHtml(namespace)})</span>`,
    'bi-check-circle-fill',
  );
  const cards = hits.map((hit, index) => {
    const text = displayText(hit.text);
    const textLine = text ? `<div class="text-muted small mt-1 text-break">${escapeHtml(text)}</div>` : '';
    return scoredCard(index + 1, hit.id, hit.score, 'success', textLine);
  });
  return summary + cards.join('');
}

// After the results are shown: each hit's place before reranking (when asked for), the controls
// features add to each hit (HitActions), in the hit's card, and the map of the results.
function showSearchHitActions(result, input) {
  const hits = result?.hits ?? [];
  const cards = [...document.querySelectorAll('#search-results > .card > .card-body')];
  ScoresBeforeRerank.showOn(cards, hits, input);
  HitActions.appendTo(cards, hits, {
    namespace: result?.namespace || input.namespace,
    query: input.query,
    rerank: input.useRerank,
    topK: input.topK,
    list: 'search',
  });
  ResultMap.offer(result, input);
}

bindWorkForm('search-form', 'search-results', {
  read: readSearchForm,
  call: ScoresBeforeRerank.search,
  render: renderSearchResults,
  afterSuccess: showSearchHitActions,
  buttonBusyText: 'Searching...',
  resultBusyText: 'Searching...',
});
