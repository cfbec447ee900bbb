// ---------------------------------------------------------------------------------------------
// Form pattern shared by the four work tabs (Search, Embed, Rerank, Add Docs).
// Inlined at the start of the Search pane's script, the first of the four; classic scripts share
// one global scope, so the functions declared here are visible to the other three. They only run
// from submit handlers, after the main script has declared rpcCall and getNamespace; the element
// builders and escapeHtml come from dom.js.
// ---------------------------------------------------------------------------------------------

// A Bootstrap alert box. `content` is markup whose outside values are already escaped.
function workAlert(kind, content, icon) {
  const iconMarkup = icon ? `<i class="bi ${icon} me-1"></i>` : '';
  return `<div class="alert alert-${kind} mb-3">${iconMarkup}${content}</div>`;
}

// Scores and vector values: four decimals for numbers, anything else as it came.
function fourDecimals(value) {
  return typeof value === 'number' ? value.toFixed(4) : displayText(value);
}

// Width of a score bar in percent: the score as a fraction of 100 %, never thinner than 5 % (so
// that low and negative scores stay visible) and never wider than the bar.
function scoreBarWidth(score) {
  const percent = Number(score) * 100;
  if (!Number.isFinite(percent)) return 5;
  return Math.round(Math.min(100, Math.max(5, percent)) * 100) / 100;
}

// One ranked item: position badge, id, score badge and score bar in `colour`, then `extra`
// (already-built markup, may be empty).
function scoredCard(position, id, score, colour, extra) {
  return (
    `<div class="card mb-2"><div class="card-body py-2">` +
    `<div class="d-flex justify-content-between align-items-center gap-2">` +
    `<span class="small fw-bold text-break"><span class="badge bg-primary me-2">#${position}</span>` +
    `${escapeHtml(displayText(id))}</span>` +
    `<span class="badge bg-${colour}">${escapeHtml(fourDecimals(score))}</span></div>` +
    `<div class="progress mt-2" style="height: 4px;">` +
    `<div class="progress-bar bg-${colour}" style="width: ${scoreBarWidth(score)}%;"></div></div>` +
    `${extra}</div></div>`
  );
}

// Parses the documents textarea of Rerank and Add Docs: a JSON array, passed on as typed.
// Returns { docs } or a warning for the result area.
function parseDocumentList(text) {
  try {
    const docs = JSON.parse(text.trim());
    if (!Array.isArray(docs)) throw new Error('Must be a JSON array');
    return { docs };
  } catch (error) {
    return { warning: `Invalid JSON: ${error.message}`, icon: 'bi-exclamation-triangle-fill' };
  }
}

function workErrorMessage(error) {
  return error instanceof Error ? error.message : displayText(error);
}

// Wires one work form. `tab` describes it:
//   read(form)            -> { input } or { warning, icon? } (a failed check: nothing is sent)
//   call(input)           -> promise of the daemon's result
//   render(result, input) -> markup for the result area, or a node (a fragment) to show there
//   afterSuccess(result, input), optional, runs once the result is shown
//   buttonBusyText, resultBusyText: what the button and the result area say meanwhile
function bindWorkForm(formId, resultAreaId, tab) {
  const form = document.getElementById(formId);
  const resultArea = document.getElementById(resultAreaId);
  form.addEventListener('submit', (event) => submitWorkForm(event, form, resultArea, tab));
}

async function submitWorkForm(event, form, resultArea, tab) {
  event.preventDefault();
  const button = form.querySelector('button[type="submit"]');
  // The button stays disabled while this form's call runs; a second submission then (for
  // instance one sent by script) would otherwise keep the spinner as the button's content.
  if (button.disabled) return;

  const checked = tab.read(form);
  if (!('input' in checked)) {
    resultArea.innerHTML = workAlert('warning', escapeHtml(checked.warning), checked.icon);
    return;
  }

  const restoreButton = showButtonBusy(button, tab.buttonBusyText);
  const busyLine = makeElement('div', 'text-center text-muted py-3');
  busyLine.append(busySpinner('me-2'), tab.resultBusyText);
  resultArea.replaceChildren(busyLine);
  try {
    const result = await tab.call(checked.input);
    const rendered = tab.render(result, checked.input);
    if (typeof rendered === 'string') resultArea.innerHTML = rendered;
    else resultArea.replaceChildren(rendered);
    if (tab.afterSuccess) tab.afterSuccess(result, checked.input);
  } catch (error) {
    resultArea.innerHTML = workAlert('danger', escapeHtml(workErrorMessage(error)), 'bi-exclamation-triangle-fill');
  } finally {
    restoreButton();
  }
}
