// Add Docs tab: importing documents from a file into the current namespace. The file is read as a
// stream and decoded piece by piece (import-parse.js turns the pieces into documents), and the
// documents go to the daemon with index.add, IMPORT_BATCH_SIZE a call at most, each call awaited before
// more of the file is read: memory holds one piece of the file and one batch whatever the file's
// size. Between pieces the import gives the page back its turn, so it stays responsive.

const DocumentImport = (function () {
  const IMPORT_BATCH_SIZE = 250;
  // A batch also ends before its texts and ids pass this many characters, so that a call of long
  // documents stays well inside the proxy's limit on a request body (16 MB); a longer document goes
  // in a batch of its own.
  const IMPORT_BATCH_CHARS = 4 * 1024 * 1024;
  // Bytes decoded and handed to the parser at a time (the stream's own chunks may be megabytes), and
  // the longest stretch of work between two turns of the page.
  const IMPORT_PIECE_BYTES = 32 * 1024;
  const IMPORT_SLICE_MS = 10;
  // Skipped records listed at the end; beyond these they are only counted.
  const IMPORT_SKIPPED_LISTED = 200;

  function importCount(n) {
    return n.toLocaleString('en-US');
  }

  // Lets the page handle input and paint before the import goes on.
  function yieldToPage() {
    if (globalThis.scheduler?.yield) return globalThis.scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // One import run: its progress and its outcome, and the request to stop it.
  function newImportRun(file, namespace) {
    return { file, namespace, bytes: 0, imported: 0, skipped: [], skippedCount: 0, cancelled: false, error: null };
  }

  function keepSkipped(run, skipped) {
    run.skippedCount += skipped.length;
    const room = IMPORT_SKIPPED_LISTED - run.skipped.length;
    if (room > 0) run.skipped.push(...skipped.slice(0, room));
  }

  async function sendImportBatch(run, batch) {
    const result = await indexDocuments(batch, run.namespace);
    run.imported += typeof result?.added === 'number' ? result.added : batch.length;
  }

  // Reads the file through the parser and sends its documents; returns when the file is done, the
  // run was cancelled or something failed (then run.error holds why).
  async function importFileDocuments(run, onProgress) {
    const decoder = new TextDecoder();
    let reader = null;
    let batch = [];
    let batchChars = 0;
    let turn = performance.now();
    const send = async () => {
      const docs = batch;
      batch = [];
      batchChars = 0;
      await sendImportBatch(run, docs);
      onProgress(run);
    };
    const take = async (out) => {
      keepSkipped(run, out.skipped);
      for (const doc of out.docs) {
        if (run.cancelled) return;
        const chars = doc.id.length + doc.text.length;
        if (batch.length === IMPORT_BATCH_SIZE || (batch.length > 0 && batchChars + chars > IMPORT_BATCH_CHARS))
          await send();
        batch.push(doc);
        batchChars += chars;
      }
    };
    try {
      const parser = ImportParse.createImportParser(run.file.name);
      reader = run.file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        for (let at = 0; at < value.byteLength && !run.cancelled; at += IMPORT_PIECE_BYTES) {
          const piece = value.subarray(at, at + IMPORT_PIECE_BYTES);
          await take(parser.push(decoder.decode(piece, { stream: true })));
          run.bytes += piece.byteLength;
          if (performance.now() - turn > IMPORT_SLICE_MS) {
            onProgress(run);
            await yieldToPage();
            turn = performance.now();
          }
        }
        if (run.cancelled) return;
      }
      await take(parser.push(decoder.decode()));
      await take(parser.end());
      if (batch.length > 0 && !run.cancelled) await send();
    } catch (error) {
      run.error = error;
    } finally {
      reader?.cancel().catch(() => {});
    }
  }

  function showImportProgress(run) {
    const bar = document.getElementById('import-progress');
    const size = run.file.size;
    const percent = size > 0 ? Math.min(100, Math.round((run.bytes / size) * 100)) : 100;
    bar.setAttribute('aria-valuenow', String(percent));
    bar.querySelector('.progress-bar').style.width = `${percent}%`;
    const megabytes = (bytes) => (bytes / (1024 * 1024)).toFixed(1);
    document.getElementById('import-progress-text').textContent =
      `${importCount(run.imported)} documents imported; ${megabytes(run.bytes)} of ${megabytes(size)} MB read (${percent} %)`;
  }

  function importSkippedList(run) {
    if (run.skippedCount === 0) return [];
    const heading = makeElement('p', 'small mb-1', `Skipped ${importCount(run.skippedCount)} record(s):`);
    const list = makeElement('ul', 'small mb-0 import-skipped');
    for (const { line, reason } of run.skipped) list.append(makeElement('li', '', `line ${line}: ${reason}`));
    const more = run.skippedCount - run.skipped.length;
    if (more > 0) list.append(makeElement('li', '', `and ${importCount(more)} more`));
    return [heading, list];
  }

  function renderImportOutcome(area, run) {
    const into = `${importCount(run.imported)} documents into ${run.namespace}`;
    let box;
    if (run.error) {
      const message = workErrorMessage(run.error).replace(/\.$/, '');
      box = alertBox(
        'alert-danger mb-2',
        'bi-exclamation-triangle-fill',
        `Import stopped: ${message}. Imported ${into}.`,
      );
    } else if (run.cancelled)
      box = alertBox('alert-warning mb-2', 'bi-x-circle', `Import cancelled. Imported ${into}.`);
    else box = alertBox('alert-success mb-2', 'bi-check-circle-fill', `Imported ${into}`);
    area.replaceChildren(box, ...importSkippedList(run));
  }

  async function submitImportForm(event, form) {
    event.preventDefault();
    const button = form.querySelector('button[type="submit"]');
    if (button.disabled) return;
    const area = document.getElementById('import-results');
    const file = form.elements.file.files[0];
    if (!file) {
      area.replaceChildren(
        alertBox('alert-warning mb-0', 'bi-exclamation-triangle', 'Please choose a file to import.'),
      );
      return;
    }
    const run = newImportRun(file, form.elements.namespace.value || getNamespace());
    const cancel = document.getElementById('import-cancel');
    const progress = [document.getElementById('import-progress'), document.getElementById('import-progress-text')];
    // Cancel stays enabled (disabling it would drop the keyboard focus); it says that it was heard.
    const onCancel = () => {
      run.cancelled = true;
      cancel.textContent = 'Cancelling...';
    };
    const restoreButton = showButtonBusy(button, 'Importing...');
    form.elements.file.disabled = true;
    cancel.textContent = 'Cancel';
    cancel.hidden = false;
    cancel.addEventListener('click', onCancel);
    for (const element of progress) element.hidden = false;
    area.replaceChildren();
    showImportProgress(run);
    try {
      await importFileDocuments(run, showImportProgress);
      renderImportOutcome(area, run);
      if (run.imported > 0) loadNamespaces();
    } finally {
      // Focus on the Cancel button would be lost when it hides: it goes back to the Import button.
      const refocus = document.activeElement === cancel;
      cancel.removeEventListener('click', onCancel);
      cancel.hidden = true;
      for (const element of progress) element.hidden = true;
      form.elements.file.disabled = false;
      restoreButton();
      if (refocus) button.focus();
    }
  }

  document.getElementById('import-form').addEventListener('submit', (event) => submitImportForm(event, event.target));

  return { submit: submitImportForm };
})();
