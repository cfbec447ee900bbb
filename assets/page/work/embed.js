// Embed tab: vectors for a few lines of text. The form pattern and helpers live in the Search
// tab's script, the first of the work-tab scripts.

// The texts to embed: one per line, trimmed, blank lines skipped.
function readEmbedForm(form) {
  const texts = form.elements.texts.value
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  if (texts.length === 0) return { warning: 'Please enter at least one text to embed.' };
  return { input: { texts } };
}

// The first eight values with four decimals; ", ..." marks a longer vector.
function vectorPreview(values) {
  const shown = values.slice(0, 8).map(fourDecimals).join(', ');
  return `[${shown}${values.length > 8 ? ', ...' : ''}]`;
}

function renderEmbeddings(result, input) {
  const embeddings = result?.embeddings ?? [];
  const dimensions = result?.dimensions || 0;
  const precision = result?.precision || 'unknown';
  const summary = workAlert(
    'success',
    `<strong>${embeddings.length}</strong> embedding(s) generated \u2014 ` +
      `${escapeHtml(dimensions)}d ${escapeHtml(precision)}`,
    'bi-check-circle-fill',
  );
  const cards = embeddings.map((embedding, index) => {
    const values = embedding?.values ?? [];
    return (
      `<div class="card mb-2"><div class="card-body py-2">` +
      `<div class="d-flex justify-content-between align-items-center">` +
      `<span class="small fw-bold">Text ${index + 1}</span>` +
      `<span class="badge bg-secondary">${values.length}d</span></div>` +
      `<div class="text-muted small text-truncate">${escapeHtml(displayText(input.texts[index]))}</div>` +
      `<div class="font-monospace small" style="word-break: break-all;">${escapeHtml(vectorPreview(values))}</div>` +
      `</div></div>`
    );
  });
  // The summary and cards are markup; the similarity section is built as nodes and added after them.
  const shown = document.createElement('template');
  shown.innerHTML = summary + cards.join('');
  const similarity = Similarity.render(input.texts, embeddings);
  if (similarity) shown.content.append(similarity);
  return shown.content;
}

bindWorkForm('embed-form', 'embed-results', {
  read: readEmbedForm,
  // Embedding always uses quality level 1, whatever the selected namespace.
  call: (input) => rpcCall('embed', [input.texts, 1]),
  render: renderEmbeddings,
  buttonBusyText: 'Embedding...',
  resultBusyText: 'Generating embeddings...',
});
