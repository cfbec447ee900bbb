// Add Docs tab: indexes documents into the selected namespace. The form pattern and helpers
// live in the Search tab's script, the first of the work-tab scripts.

function readAddDocsForm(form) {
  const parsed = parseDocumentList(form.elements.docs.value);
  if (!('docs' in parsed)) return parsed;
  return { input: { docs: parsed.docs, namespace: form.elements.namespace.value || getNamespace() } };
}

function renderAddedDocuments(result, input) {
  const added = result?.added || 0;
  const total = result?.total || 0;
  const namespace = escapeHtml(result?.namespace || input.namespace);
  const summary = workAlert(
    'success',
    `<strong>${escapeHtml(added)}</strong> document(s) added to namespace <strong>${namespace}</strong>`,
    'bi-check-circle-fill',
  );
  const table =
    '<table class="table table-sm table-bordered mb-0"><tbody>' +
    `<tr><th scope="row">Namespace</th><td><strong>${namespace}</strong></td></tr>` +
    `<tr><th scope="row">Added</th><td>${escapeHtml(added)}</td></tr>` +
    `<tr><th scope="row">Total in Index</th><td>${escapeHtml(total)}</td></tr>` +
    '</tbody></table>';
  return summary + table;
}

// Indexes documents ({ id, text } objects) into a namespace; the form and the file import both
// send them this way.
function indexDocuments(docs, namespace) {
  return rpcCall('index.add', [docs, namespace]);
}

bindWorkForm('add-docs-form', 'add-docs-results', {
  read: readAddDocsForm,
  call: (input) => indexDocuments(input.docs, input.namespace),
  render: renderAddedDocuments,
  // The namespace selector shows document counts: refresh it so the new count appears.
  afterSuccess: () => {
    loadNamespaces();
  },
  buttonBusyText: 'Adding...',
  resultBusyText: 'Adding documents...',
});
