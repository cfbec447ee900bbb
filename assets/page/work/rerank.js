// Rerank tab: orders a given set of documents by relevance to a query. The form pattern and
// helpers live in the Search tab's script, the first of the work-tab scripts.

function readRerankForm(form) {
  const parsed = parseDocumentList(form.elements.docs.value);
  if (!('docs' in parsed)) return parsed;
  const topK = parseInt(form.elements.top_k.value, 10);
  return {
    input: {
      query: form.elements.query.value.trim(),
      docs: parsed.docs,
      // An empty field (or 0) means the daemon's usual ten.
      topK: topK || 10,
    },
  };
}

// Texts of the submitted documents by id; a later document with the same id wins. A Map keeps
// ids such as "__proto__" or "constructor" from reaching inherited object members; ids are
// compared as text so that 1 and "1" name the same document.
function submittedTextsById(docs) {
  const texts = new Map();
  for (const doc of docs) {
    if (doc !== null && typeof doc === 'object' && 'id' in doc) {
      texts.set(String(doc.id), displayText(doc.text));
    }
  }
  return texts;
}

function renderRerankResults(result, input) {
  // The daemon answers either with the list itself or with an object holding it in "results".
  const items = Array.isArray(result) ? result : (result?.results ?? result);
  if (!Array.isArray(items) || items.length === 0) {
    return workAlert('info', 'No rerank results returned.');
  }
  const summary = workAlert(
    'success',
    `<strong>${items.length}</strong> document(s) reranked for query: <em>${escapeHtml(input.query)}</em>`,
    'bi-check-circle-fill',
  );
  // The text shown comes from what was submitted, never from the answer.
  const texts = submittedTextsById(input.docs);
  const cards = items.map((item, index) => {
    const text = texts.get(displayText(item.id)) ?? '';
    const textLine = text ? `<div class="text-muted small mt-1 text-truncate">${escapeHtml(text)}</div>` : '';
    return scoredCard(index + 1, item.id, item.score, 'info', textLine);
  });
  return summary + cards.join('');
}

bindWorkForm('rerank-form', 'rerank-results', {
  read: readRerankForm,
  call: (input) => rpcCall('rerank', [input.query, input.docs, input.topK]),
  render: renderRerankResults,
  buttonBusyText: 'Reranking...',
  resultBusyText: 'Reranking documents...',
});
