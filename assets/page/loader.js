// Load Corpus card: copies TriviaQA corpus entries into the selected namespace in batches and
// shows how much of the corpus that namespace already holds.

const LOADER_CONFIG = Object.freeze({
  DEFAULT_NAMESPACE: 'default',
  STORAGE_KEY: 'velkEmbedder_loadCount',
  REFRESH_DELAY_MS: 100,
  LEGACY_ALL_VALUE: '999999',
});

// Documents per corpus.load_batch call; one call at a time keeps each well inside the RPC time-out.
const BATCH_SIZE = 250;

window.loaderState = {
  corpusTotal: 0,
  namespaceLoaded: 0,
  namespace: LOADER_CONFIG.DEFAULT_NAMESPACE,
};

const LOAD_BUTTON_READY = '<i class="bi bi-upload me-1"></i>Load Documents';

function loaderElement(id) {
  return document.getElementById(id);
}

function loaderNamespace() {
  return typeof getNamespace === 'function' ? getNamespace() : LOADER_CONFIG.DEFAULT_NAMESPACE;
}

// A positive batch figure from the daemon, or null when it is missing, zero, negative or not a
// number: such a figure cannot move the load forward, so the caller's fallback applies.
function positiveOrNull(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

// The amount chosen last time is restored once, when the script runs; "999999" is the
// value older pages stored for "all".
function restoreLoadCount() {
  const select = loaderElement('load-count-select');
  if (!select) return;
  let stored = readStorage(LOADER_CONFIG.STORAGE_KEY);
  if (stored === LOADER_CONFIG.LEGACY_ALL_VALUE) stored = 'all';
  if (stored !== null && Array.from(select.options).some((opt) => opt.value === stored)) {
    select.value = stored;
  }
  select.addEventListener('change', () => writeStorage(LOADER_CONFIG.STORAGE_KEY, select.value));
}

function setLoadButton(disabled, html) {
  const button = loaderElement('load-btn');
  if (!button) return;
  button.disabled = disabled;
  button.innerHTML = html;
}

function updateAmountOptions(total, loaded, remaining) {
  const select = loaderElement('load-count-select');
  if (!select) return;
  for (const option of select.options) {
    if (option.value === 'all') {
      if (total === 0) {
        option.disabled = true;
        option.textContent = 'Load All (no corpus)';
      } else if (remaining === 0) {
        option.disabled = true;
        option.textContent = 'All Loaded';
      } else if (loaded > 0) {
        option.disabled = false;
        option.textContent = `Load Remaining (${groupedCount(remaining)} docs)`;
      } else {
        option.disabled = false;
        option.textContent = `Load All (${groupedCount(total)} docs)`;
      }
      continue;
    }
    const amount = Number(option.value);
    const exceeds = remaining > 0 && amount > remaining;
    option.disabled = remaining === 0 || exceeds;
    option.textContent = groupedCount(amount) + (exceeds ? ' (exceeds remaining)' : '');
  }
}

function updateAmountHint(total, remaining) {
  const hint = loaderElement('load-count-info');
  if (!hint) return;
  if (total === 0) {
    hint.innerHTML =
      '<span class="text-warning"><i class="bi bi-exclamation-triangle me-1"></i>Download TriviaQA corpus first</span>';
  } else if (remaining > 0) {
    hint.textContent = `${groupedCount(remaining)} documents remaining to load`;
  } else {
    hint.textContent = '';
  }
}

function updateLoaderUI() {
  const state = window.loaderState;
  const total = countOrZero(state.corpusTotal);
  const loaded = countOrZero(state.namespaceLoaded);
  const remaining = Math.max(0, total - loaded);
  const progress = total === 0 ? 0 : (loaded / total) * 100;

  const nsEl = loaderElement('loader-namespace');
  if (nsEl) nsEl.textContent = state.namespace;
  const countsEl = loaderElement('loader-counts');
  if (countsEl) countsEl.textContent = `${groupedCount(loaded)} / ${groupedCount(total)} docs`;
  const bar = loaderElement('loader-progress-bar');
  if (bar) {
    bar.style.width = `${progress}%`;
    bar.setAttribute('aria-valuenow', String(Math.round(progress)));
  }

  updateAmountOptions(total, loaded, remaining);
  updateAmountHint(total, remaining);

  const complete = total > 0 && remaining === 0;
  loaderElement('loader-controls')?.classList.toggle('d-none', complete);
  loaderElement('loader-complete')?.classList.toggle('d-none', !complete);
  const info = loaderElement('loader-complete-info');
  if (info) info.textContent = complete ? `${groupedCount(loaded)} documents indexed in "${state.namespace}"` : '';

  // A running load owns the button ("Loading...") until it ends.
  if (window.isLoadingCorpus) return;
  if (total === 0) setLoadButton(true, '<i class="bi bi-exclamation-triangle me-1"></i>Corpus Empty');
  else if (remaining === 0) setLoadButton(true, '<i class="bi bi-check-circle me-1"></i>All Loaded');
  else setLoadButton(false, LOAD_BUTTON_READY);
}

async function refreshLoaderState() {
  // The RPC client is declared by a later script; a refresh asked for before it exists retries.
  if (typeof rpcCall !== 'function') {
    setTimeout(refreshLoaderState, 50);
    return;
  }
  const errorBox = loaderElement('loader-error');
  if (errorBox) errorBox.innerHTML = '';
  const state = window.loaderState;
  state.namespace = loaderNamespace();
  try {
    const info = await rpcCall('info');
    state.corpusTotal = countOrZero(info?.corpus_count);
    const stats = await rpcCall('namespace.stats', [state.namespace]);
    state.namespaceLoaded = countOrZero(stats?.doc_count);
    updateLoaderUI();
    return true;
  } catch (err) {
    renderPanelError('loader-error', 'Loader unavailable: ' + err.message);
    return false;
  }
}
window.refreshLoaderState = refreshLoaderState;

async function resetLoader() {
  const ns = window.loaderState.namespace;
  if (!confirm(`Clear all documents from "${ns}" and load a different amount?`)) return;
  try {
    await rpcCall('index.clear', [ns]);
    await refreshLoaderState();
    pollNamespaceStats();
  } catch (err) {
    renderPanelError('loader-error', 'Failed to clear namespace: ' + err.message);
  }
}

function showLoadProgress(html) {
  const box = loaderElement('load-progress');
  if (box) box.innerHTML = html;
}

function showBatchProgress(doneSoFar, count) {
  const percent = Math.round((doneSoFar / count) * 100);
  showLoadProgress(`
        <div class="alert alert-info small py-2 mb-0">
            <div class="d-flex justify-content-between">
                <span><i class="bi bi-arrow-repeat me-1"></i>Loading... <strong>${escapeHtml(groupedCount(doneSoFar))}</strong> / ${escapeHtml(groupedCount(count))} docs</span>
                <span>${percent}%</span>
            </div>
            <div class="progress mt-1" style="height: 6px;">
                <div class="progress-bar" role="progressbar" aria-label="Load progress" aria-valuenow="${percent}" aria-valuemin="0" aria-valuemax="100" style="width: ${percent}%; transition: width 0.3s;"></div>
            </div>
        </div>`);
}

// Elapsed time is shown with one decimal and the rate is computed from that figure, except
// when it reads 0.0 s: a fast load then uses the unrounded time (at least 1 ms, never zero).
function showLoadComplete(runTotal, startedAt) {
  const seconds = (performance.now() - startedAt) / 1000;
  const shownSeconds = Number(seconds.toFixed(1));
  const divisor = shownSeconds > 0 ? shownSeconds : Math.max(seconds, 0.001);
  const rate = runTotal === 0 ? 0 : Math.round(runTotal / divisor);
  showLoadProgress(`
        <div class="alert alert-success small py-2 mb-0">
            <i class="bi bi-check-circle me-1"></i><strong>Complete!</strong>
            Loaded ${escapeHtml(groupedCount(runTotal))} documents in ${shownSeconds.toFixed(1)}s (${rate} docs/sec)
        </div>`);
}

// Claims the loader for one run: the button turns to "Loading..." and the namespace card stops
// polling. Returns false when a run already holds it.
function claimLoader() {
  if (window.isLoadingCorpus) return false;
  window.isLoadingCorpus = true;
  setLoadButton(true, '<i class="bi bi-hourglass-split me-1"></i>Loading...');
  return true;
}

function releaseLoader() {
  window.isLoadingCorpus = false;
  setLoadButton(false, LOAD_BUTTON_READY);
}

async function loadCorpus(event) {
  event.preventDefault();
  if (!claimLoader()) return;
  const state = window.loaderState;
  const value = loaderElement('load-count-select')?.value;
  const ns = loaderNamespace();
  // Every run starts from the counts the daemon holds now. The card's may be stale: the
  // namespace was cleared, filled from another tab or made current without a selector change
  // since the last refresh, and a stale count would load the wrong corpus entries.
  if (!(await refreshLoaderState())) {
    releaseLoader();
    return;
  }

  const remaining = state.corpusTotal - state.namespaceLoaded;
  const count = value === 'all' ? remaining : Math.min(Number(value), remaining);
  if (!(count > 0)) {
    releaseLoader();
    updateLoaderUI();
    showLoadProgress('<div class="alert alert-info small py-2 mb-0">No more documents to load</div>');
    return;
  }

  showLoadProgress('<div class="text-muted text-center">Starting...</div>');
  const startedAt = performance.now();

  let done = false;
  let runTotal = 0;
  let startIdx = state.namespaceLoaded;
  const corpusLimit = startIdx + count;
  try {
    while (!done && runTotal < count) {
      const batchSize = Math.min(BATCH_SIZE, count - runTotal);
      showBatchProgress(runTotal, count);
      const result =
        (await rpcCall('corpus.load_batch', {
          start_idx: startIdx,
          batch_size: batchSize,
          corpus_limit: corpusLimit,
          namespace: ns,
        })) || {};
      const loadedNow = positiveOrNull(result.loaded) ?? batchSize;
      runTotal += loadedNow;
      state.namespaceLoaded += loadedNow;
      startIdx = positiveOrNull(result.end) ?? startIdx + batchSize;
      done = result.done === true;
      updateLoaderUI();
    }
    showLoadComplete(runTotal, startedAt);
  } catch (err) {
    console.error('[Loader] Batch failed:', err);
    showLoadProgress(
      `<div class="alert alert-danger small py-2 mb-0"><i class="bi bi-exclamation-triangle me-1"></i>${escapeHtml(err.message)}</div>`,
    );
  } finally {
    releaseLoader();
    await refreshLoaderState();
    pollServerStats();
    pollNamespaceStats();
  }
}

function initLoader() {
  refreshLoaderState();
  document.getElementById('namespace-select')?.addEventListener('change', () => {
    setTimeout(refreshLoaderState, LOADER_CONFIG.REFRESH_DELAY_MS);
  });
  loaderElement('loader-reset-btn')?.addEventListener('click', resetLoader);
  loaderElement('load-btn')?.addEventListener('click', loadCorpus);
  // The load runs from the button's click; the form itself must never navigate away.
  loaderElement('loader-form')?.addEventListener('submit', (event) => event.preventDefault());
}

restoreLoadCount();
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', initLoader);
} else {
  initLoader();
}
