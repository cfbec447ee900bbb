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

const LOAD_LABEL = 'Load Documents';
const LOAD_ICON = 'bi-upload';

function loaderElement(id) {
  return document.getElementById(id);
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

function setLoadButton(disabled, label, icon) {
  const button = loaderElement('load-btn');
  if (!button) return;
  button.disabled = disabled;
  setButtonLabel(button, label, icon);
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
    const warning = makeElement('span', 'text-warning', 'Download TriviaQA corpus first');
    warning.prepend(makeIcon('bi-exclamation-triangle'));
    hint.replaceChildren(warning);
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
  if (total === 0) setLoadButton(true, 'Corpus Empty', 'bi-exclamation-triangle');
  else if (remaining === 0) setLoadButton(true, 'All Loaded', 'bi-check-circle');
  else setLoadButton(false, LOAD_LABEL, LOAD_ICON);
}

async function refreshLoaderState() {
  loaderElement('loader-error')?.replaceChildren();
  const state = window.loaderState;
  state.namespace = getNamespace();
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

function showLoadProgress(element) {
  loaderElement('load-progress')?.replaceChildren(element);
}

function showBatchProgress(doneSoFar, count) {
  const percent = Math.round((doneSoFar / count) * 100);
  const label = makeElement('span');
  label.append(
    makeIcon('bi-arrow-repeat'),
    'Loading... ',
    makeElement('strong', '', groupedCount(doneSoFar)),
    ` / ${groupedCount(count)} docs`,
  );
  const figures = makeElement('div', 'd-flex justify-content-between');
  figures.append(label, makeElement('span', '', `${percent}%`));
  const bar = makeElement('div', 'progress-bar');
  bar.setAttribute('role', 'progressbar');
  bar.setAttribute('aria-label', 'Load progress');
  bar.setAttribute('aria-valuenow', String(percent));
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.style.width = `${percent}%`;
  bar.style.transition = 'width 0.3s';
  const track = makeElement('div', 'progress mt-1');
  track.style.height = '6px';
  track.append(bar);
  const box = makeElement('div', 'alert alert-info small py-2 mb-0');
  box.append(figures, track);
  showLoadProgress(box);
}

// Elapsed time is shown with one decimal and the rate is computed from that figure, except
// when it reads 0.0 s: a fast load then uses the unrounded time (at least 1 ms, never zero).
function showLoadComplete(runTotal, startedAt) {
  const seconds = (performance.now() - startedAt) / 1000;
  const shownSeconds = Number(seconds.toFixed(1));
  const divisor = shownSeconds > 0 ? shownSeconds : Math.max(seconds, 0.001);
  const rate = runTotal === 0 ? 0 : Math.round(runTotal / divisor);
  showLoadProgress(
    alertBox(
      'alert-success small py-2 mb-0',
      'bi-check-circle',
      makeElement('strong', '', 'Complete!'),
      ` Loaded ${groupedCount(runTotal)} documents in ${shownSeconds.toFixed(1)}s (${rate} docs/sec)`,
    ),
  );
}

// Claims the loader for one run: the button turns to "Loading..." and the namespace card stops
// polling. Returns false when a run already holds it.
function claimLoader() {
  if (window.isLoadingCorpus) return false;
  window.isLoadingCorpus = true;
  setLoadButton(true, 'Loading...', 'bi-hourglass-split');
  return true;
}

function releaseLoader() {
  window.isLoadingCorpus = false;
  setLoadButton(false, LOAD_LABEL, LOAD_ICON);
}

async function loadCorpus(event) {
  event.preventDefault();
  if (!claimLoader()) return;
  const state = window.loaderState;
  const value = loaderElement('load-count-select')?.value;
  const ns = getNamespace();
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
    showLoadProgress(makeElement('div', 'alert alert-info small py-2 mb-0', 'No more documents to load'));
    return;
  }

  showLoadProgress(mutedLine('Starting...', 'text-center'));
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
    showLoadProgress(alertBox('alert-danger small py-2 mb-0', 'bi-exclamation-triangle', err.message));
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
