// Sidebar statistics: the Server card (daemon info, TriviaQA corpus and its download) and the
// Namespace card (statistics of the selected namespace and its Clear button). Both cards poll
// every 10 s; every value from the daemon is inserted through escapeHtml.

// True while the corpus loader runs; the namespace card keeps its last values meanwhile.
window.isLoadingCorpus = false;

const STATS_POLL_MS = 10000;
const NS_STATS_FIRST_POLL_MS = 500;
const NS_CHANGE_DELAY_MS = 100;
const QUALITY_NAMES = ['Fast', 'Balanced', 'Quality', 'Best'];
const CLEAR_NS_LABEL = '<i class="bi bi-trash me-1"></i>Clear Namespace';
const DOWNLOAD_LABEL = '<i class="bi bi-download me-1"></i>Download TriviaQA';
const DOWNLOADING_LABEL = '<i class="bi bi-hourglass-split me-1"></i>Downloading...';
const DOWNLOAD_EXTRACTING = '<div class="text-muted small">Extracting TriviaQA data...</div>';

// A download can outlast several server polls; the card re-renders it as still running
// instead of offering the button again while the first download is in flight.
let corpusDownloadRunning = false;

function qualityName(q) {
  const level = Number(q);
  return Number.isInteger(level) && level >= 1 && level <= 4 ? QUALITY_NAMES[level - 1] : 'Unknown';
}

// A daemon number, or 0 when it is missing, zero or not a number.
function countOrZero(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// Counts are shown with the browser's locale grouping (1000 reads "1,000").
function groupedCount(value) {
  return countOrZero(value).toLocaleString();
}

// Sizes in megabytes with two fixed decimals; null or missing reads "0.00".
function megabytes(value) {
  return countOrZero(value).toFixed(2);
}

function currentStatsNamespace() {
  return typeof getNamespace === 'function' ? getNamespace() : 'default';
}

function corpusDownloadMarkup() {
  const label = corpusDownloadRunning ? DOWNLOADING_LABEL : DOWNLOAD_LABEL;
  return `
        <button type="button" id="corpus-download-btn" class="btn btn-sm btn-outline-success w-100"${corpusDownloadRunning ? ' disabled' : ''}>${label}</button>
        <div id="corpus-download-result" class="mt-2">${corpusDownloadRunning ? DOWNLOAD_EXTRACTING : ''}</div>`;
}

function corpusReadyMarkup(count) {
  return `
        <div class="alert alert-success small mb-0 py-2">
            <i class="bi bi-check-circle-fill me-1"></i><strong>TriviaQA Ready</strong>
            <div class="text-muted">${escapeHtml(groupedCount(count))} Q&amp;A pairs available</div>
        </div>`;
}

function renderServerStats(info, corpus) {
  const infoData = info || {};
  const corpusData = corpus || {};
  const count = countOrZero(corpusData.count);
  const models = infoData.models_loaded || '-';
  const reranker = infoData.reranker_available ? 'Available' : 'Not loaded';

  const content = document.createElement('div');
  content.id = 'server-stats-content';
  content.className = 'small';
  content.innerHTML = `
        <div class="row g-2 text-center">
            <div class="col-6"><div class="text-muted">Models Loaded</div><div class="fw-semibold">${escapeHtml(models)}</div></div>
            <div class="col-6"><div class="text-muted">Reranker</div><div class="fw-semibold">${reranker}</div></div>
        </div>
        <hr class="my-2">
        <div class="text-muted mb-1">TriviaQA Corpus</div>
        <table class="table table-sm table-borderless mb-2">
            <tbody>
                <tr><td><span class="badge bg-success">Q&amp;A Pairs</span></td><td class="text-end">${escapeHtml(groupedCount(count))}</td></tr>
                <tr><td><span class="badge bg-secondary">Corpus DB</span></td><td class="text-end">${escapeHtml(megabytes(corpusData.size_mb))} MB</td></tr>
            </tbody>
        </table>
        ${count === 0 ? corpusDownloadMarkup() : corpusReadyMarkup(count)}`;
  return content;
}

function renderNamespaceStats(data) {
  const area = document.getElementById('namespace-stats-area');
  if (!area) return;
  const stats = data || {};
  const quality = countOrZero(stats.quality) || 1;
  area.innerHTML = `
        <div class="row g-2 text-center">
            <div class="col-6"><div class="text-muted">Quality</div><div class="fw-semibold">Q${escapeHtml(quality)} - ${escapeHtml(qualityName(quality))}</div></div>
            <div class="col-6"><div class="text-muted">Dimensions</div><div class="fw-semibold">${escapeHtml(countOrZero(stats.embed_dim))}d</div></div>
        </div>
        <table class="table table-sm table-borderless my-2">
            <tbody>
                <tr><td><span class="badge bg-primary">Documents</span></td><td class="text-end" id="doc-count-display">${escapeHtml(groupedCount(stats.doc_count))}</td></tr>
                <tr><td><span class="badge bg-warning text-dark">DB (Disk)</span></td><td class="text-end" id="db-size-display">${escapeHtml(megabytes(stats.storage_mb))} MB</td></tr>
            </tbody>
        </table>
        <hr class="my-2">
        <button type="button" id="clear-namespace-btn" class="btn btn-sm btn-outline-danger w-100">${CLEAR_NS_LABEL}</button>`;
}

async function pollServerStats() {
  try {
    const [info, corpus] = await Promise.all([rpcCall('info'), rpcCall('corpus.stats')]);
    const current = document.getElementById('server-stats-content');
    if (current) current.replaceWith(renderServerStats(info, corpus));
  } catch (err) {
    renderPanelError('server-stats-content', 'Server stats unavailable: ' + err.message);
  }
}

async function pollNamespaceStats() {
  // The loader owns the namespace numbers while it runs; a refresh would also steal the
  // amount selector's open list from under the user.
  if (window.isLoadingCorpus) return;
  const amountSelect = document.getElementById('load-count-select');
  if (amountSelect && document.activeElement === amountSelect) return;

  const ns = currentStatsNamespace();
  const nameEl = document.getElementById('ns-stats-name');
  if (nameEl) nameEl.textContent = ns;
  try {
    renderNamespaceStats(await rpcCall('namespace.stats', [ns]));
  } catch (err) {
    renderPanelError('namespace-stats-area', 'Namespace stats unavailable: ' + err.message);
  }
}

async function clearNamespace(button) {
  const ns = currentStatsNamespace();
  if (!confirm(`Delete all documents in '${ns}'?`)) return;
  button.disabled = true;
  button.innerHTML = '<i class="bi bi-hourglass-split me-1"></i>Clearing...';
  try {
    await rpcCall('index.clear', [ns]);
    setTimeout(pollNamespaceStats, 300);
    // The loader card shows this namespace's count too; it must not go on offering the
    // entries the namespace held before.
    if (typeof window.refreshLoaderState === 'function') window.refreshLoaderState();
  } catch (err) {
    console.error('[ClearNamespace] Error:', err);
    alert('Failed to clear namespace: ' + err.message);
  } finally {
    button.disabled = false;
    button.innerHTML = CLEAR_NS_LABEL;
  }
}

function showDownloadOutcome(html) {
  const result = document.getElementById('corpus-download-result');
  if (result) result.innerHTML = html;
}

// The button may have been re-rendered by a poll while the call ran: look it up again.
function setDownloadButton(html, disabled, solid) {
  const button = document.getElementById('corpus-download-btn');
  if (!button) return;
  button.disabled = disabled;
  button.innerHTML = html;
  button.classList.toggle('btn-success', solid);
  button.classList.toggle('btn-outline-success', !solid);
}

async function downloadCorpus(button) {
  corpusDownloadRunning = true;
  button.disabled = true;
  button.innerHTML = DOWNLOADING_LABEL;
  showDownloadOutcome(DOWNLOAD_EXTRACTING);
  try {
    const result = (await rpcCall('corpus.download', [])) || {};
    const count = escapeHtml(groupedCount(result.count));
    const status = result.status || 'loaded';
    corpusDownloadRunning = false;
    showDownloadOutcome(
      status === 'already_loaded'
        ? `<div class="alert alert-info small mb-0 py-2"><i class="bi bi-info-circle me-1"></i>Already downloaded: <strong>${count}</strong> Q&amp;A pairs</div>`
        : `<div class="alert alert-success small mb-0 py-2"><i class="bi bi-check-circle me-1"></i>Downloaded <strong>${count}</strong> Q&amp;A pairs</div>`,
    );
    setDownloadButton('<i class="bi bi-check-circle me-1"></i>Downloaded', true, true);
    removeStorage('corpusInfoCached', 'sessionStorage');
    setTimeout(() => {
      pollServerStats();
      if (typeof window.refreshLoaderState === 'function') window.refreshLoaderState();
    }, 500);
  } catch (err) {
    corpusDownloadRunning = false;
    showDownloadOutcome(
      `<div class="alert alert-danger small mb-0 py-2"><i class="bi bi-exclamation-triangle me-1"></i>${escapeHtml(err.message)}</div>`,
    );
    setDownloadButton(DOWNLOAD_LABEL, false, false);
  }
}

// Both buttons are re-created by every render, so one document listener serves them.
document.addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  const clearButton = target && target.closest('#clear-namespace-btn');
  if (clearButton) {
    event.preventDefault();
    clearNamespace(clearButton);
    return;
  }
  const downloadButton = target && target.closest('#corpus-download-btn');
  if (downloadButton) {
    event.preventDefault();
    downloadCorpus(downloadButton);
  }
});

function onRefreshClick(linkId, poll) {
  const link = document.getElementById(linkId);
  if (!link) return;
  link.addEventListener('click', (event) => {
    event.preventDefault();
    poll();
  });
}

onRefreshClick('refresh-server-stats', pollServerStats);
onRefreshClick('refresh-ns-stats', pollNamespaceStats);

// The selector's own handler makes the new namespace current only after this one runs,
// so the read is deferred.
const statsNamespaceSelect = document.getElementById('namespace-select');
if (statsNamespaceSelect) {
  statsNamespaceSelect.addEventListener('change', () => setTimeout(pollNamespaceStats, NS_CHANGE_DELAY_MS));
}

document.addEventListener('DOMContentLoaded', () => {
  pollServerStats();
  setTimeout(pollNamespaceStats, NS_STATS_FIRST_POLL_MS);
  setInterval(pollServerStats, STATS_POLL_MS);
  setInterval(pollNamespaceStats, STATS_POLL_MS);
});
