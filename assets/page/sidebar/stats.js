// Sidebar statistics: the Server card (daemon info, TriviaQA corpus and its download) and the
// Namespace card (statistics of the selected namespace and its Clear button). Both cards poll
// every 10 s. The statistics are templates with every value from the daemon through escapeHtml;
// the download area and the outcomes are built as elements.

// True while the corpus loader runs; the namespace card keeps its last values meanwhile.
window.isLoadingCorpus = false;

const STATS_POLL_MS = 10000;
const NS_STATS_FIRST_POLL_MS = 500;
const NS_CHANGE_DELAY_MS = 100;
const QUALITY_NAMES = ['Fast', 'Balanced', 'Quality', 'Best'];
const DOWNLOAD_LABEL = 'Download TriviaQA';
const DOWNLOAD_ICON = 'bi-download';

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

// The download button and the area under it for its outcome; a card rendered while a download
// runs shows it still running.
function corpusDownloadArea() {
  const button = makeElement('button', 'btn btn-sm btn-outline-success w-100');
  button.type = 'button';
  button.id = 'corpus-download-btn';
  const result = makeElement('div', 'mt-2');
  result.id = 'corpus-download-result';
  if (corpusDownloadRunning) showDownloadRunning(button, result);
  else setButtonLabel(button, DOWNLOAD_LABEL, DOWNLOAD_ICON);
  return [button, result];
}

function showDownloadRunning(button, result) {
  showButtonBusy(button, 'Downloading...', 'bi-hourglass-split');
  result?.replaceChildren(mutedLine('Extracting TriviaQA data...', 'small'));
}

function corpusReadyBox(count) {
  return alertBox(
    'alert-success small mb-0 py-2',
    'bi-check-circle-fill',
    makeElement('strong', '', 'TriviaQA Ready'),
    makeElement('div', 'text-muted', `${groupedCount(count)} Q&A pairs available`),
  );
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
        </table>`;
  content.append(...(count === 0 ? corpusDownloadArea() : [corpusReadyBox(count)]));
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
        <button type="button" id="clear-namespace-btn" class="btn btn-sm btn-outline-danger w-100"><i class="bi bi-trash me-1"></i>Clear Namespace</button>`;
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

  const ns = getNamespace();
  const nameEl = document.getElementById('ns-stats-name');
  if (nameEl) nameEl.textContent = ns;
  try {
    renderNamespaceStats(await rpcCall('namespace.stats', [ns]));
  } catch (err) {
    renderPanelError('namespace-stats-area', 'Namespace stats unavailable: ' + err.message);
  }
}

async function clearNamespace(button) {
  const ns = getNamespace();
  if (!confirm(`Delete all documents in '${ns}'?`)) return;
  const restoreButton = showButtonBusy(button, 'Clearing...', 'bi-hourglass-split');
  try {
    await rpcCall('index.clear', [ns]);
    setTimeout(pollNamespaceStats, 300);
    // The loader card shows this namespace's count too; it must not go on offering the
    // entries the namespace held before.
    window.refreshLoaderState();
  } catch (err) {
    console.error('[ClearNamespace] Error:', err);
    alert('Failed to clear namespace: ' + err.message);
  } finally {
    restoreButton();
  }
}

// The button and the outcome area may have been re-rendered by a poll while the call ran: both are
// looked up again.
function showDownloadOutcome(box) {
  document.getElementById('corpus-download-result')?.replaceChildren(box);
}

function setDownloadButton(label, icon, disabled, solid) {
  const button = document.getElementById('corpus-download-btn');
  if (!button) return;
  button.disabled = disabled;
  setButtonLabel(button, label, icon);
  button.classList.toggle('btn-success', solid);
  button.classList.toggle('btn-outline-success', !solid);
}

async function downloadCorpus(button) {
  corpusDownloadRunning = true;
  showDownloadRunning(button, document.getElementById('corpus-download-result'));
  try {
    const result = (await rpcCall('corpus.download', [])) || {};
    const count = makeElement('strong', '', groupedCount(result.count));
    corpusDownloadRunning = false;
    showDownloadOutcome(
      (result.status || 'loaded') === 'already_loaded'
        ? alertBox('alert-info small mb-0 py-2', 'bi-info-circle', 'Already downloaded: ', count, ' Q&A pairs')
        : alertBox('alert-success small mb-0 py-2', 'bi-check-circle', 'Downloaded ', count, ' Q&A pairs'),
    );
    setDownloadButton('Downloaded', 'bi-check-circle', true, true);
    removeStorage('corpusInfoCached', 'sessionStorage');
    setTimeout(() => {
      pollServerStats();
      window.refreshLoaderState();
    }, 500);
  } catch (err) {
    corpusDownloadRunning = false;
    showDownloadOutcome(alertBox('alert-danger small mb-0 py-2', 'bi-exclamation-triangle', err.message));
    setDownloadButton(DOWNLOAD_LABEL, DOWNLOAD_ICON, false, false);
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
