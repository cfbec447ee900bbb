// The Judgments panel of the Evaluate tab: every query judged in the current namespace, the latest
// change first, each opening to its ids and grades (changed or removed here), with the whole
// handed to Evaluate as a query set or saved as the JSON Lines Evaluate reads.
//
// The panel reads once: what it read stays until Reload, a change of namespace, or a mark written
// in this page, which it follows in place. Values are read a few at a time with the count on
// screen and a Cancel button, and queries and grades are drawn a page at a time, so a namespace
// with thousands of judged queries, or a query with a hundred thousand ids, stays usable.
const JudgmentsPanel = (function () {
  // Query rows, and grade rows of an opened query, drawn per "Show more".
  const ROWS_PER_PAGE = 100;
  const GRADES_PER_PAGE = 100;
  // Skipped values listed one by one; past this many the rest are counted.
  const NOTES_SHOWN = 50;

  // What the panel holds: the namespace, the state of its read ('none', 'reading', 'read',
  // 'cancelled' or 'failed'), its judgments by key, the number of query rows drawn, the marks of
  // this page made while reading (applied once the read is in) and the number of the read.
  let shown = { namespace: null, state: 'none', judgments: new Map(), rowsDrawn: 0, changesWhileReading: [], load: 0 };
  // An opened query row: details -> { ids: its ids in code-unit order, drawn: grade rows drawn }.
  const openedRows = new WeakMap();
  let downloadUrl = null;

  function panelElement(id) {
    return document.getElementById(`evaluate-judgments-${id}`);
  }

  function statusLine(text) {
    panelElement('status').textContent = text;
  }

  function allJudgments() {
    return [...shown.judgments.values()];
  }

  // --- One judged query ---------------------------------------------------------------------------

  function gradeSelect(id, grade) {
    const select = makeElement('select', 'form-select form-select-sm judgment-grade');
    select.setAttribute('aria-label', `Grade of ${id}`);
    Judgments.GRADES.forEach((value, index) => {
      select.append(new Option(Judgments.GRADE_LABELS[index], String(value), false, value === grade));
    });
    return select;
  }

  function rowError(details, text) {
    details.querySelector('.judgment-error')?.remove();
    if (text === null) return;
    const error = alertBox('alert-danger small py-1 px-2 mb-1 judgment-error', 'bi-exclamation-triangle-fill', text);
    error.setAttribute('role', 'alert');
    details.querySelector('.judgment-body').prepend(error);
  }

  // Writes one id's grade (null removes it); a failure puts `undo` back and says why.
  async function writeFromRow(details, id, grade, undo) {
    const judgment = shown.judgments.get(details.dataset.key);
    if (!judgment) return;
    try {
      await JudgmentStore.write(shown.namespace, judgment.query, id, grade);
      rowError(details, null);
    } catch (error) {
      undo();
      rowError(details, `Not saved: ${error?.message ?? error}`);
    }
  }

  function gradeRow(details, id, grade) {
    const tr = makeElement('tr');
    tr.dataset.id = id;
    const th = makeElement('th', 'text-break fw-normal', id);
    th.scope = 'row';
    const select = gradeSelect(id, grade);
    select.addEventListener('change', () => {
      const before = shown.judgments.get(details.dataset.key)?.grades.get(id);
      writeFromRow(details, id, Number(select.value), () => {
        if (before !== undefined) select.value = String(before);
      });
    });
    const remove = makeElement('button', 'btn btn-sm btn-outline-danger', 'Remove');
    remove.type = 'button';
    remove.append(makeElement('span', 'visually-hidden', ` ${id}`));
    remove.addEventListener('click', () => writeFromRow(details, id, null, () => {}));
    const gradeCell = makeElement('td');
    gradeCell.append(select);
    const removeCell = makeElement('td');
    removeCell.append(remove);
    tr.append(th, gradeCell, removeCell);
    return tr;
  }

  function drawGradesLeft(details) {
    const { ids, drawn } = openedRows.get(details);
    const more = details.querySelector('.judgment-more');
    more.hidden = drawn >= ids.length;
    more.textContent = `Show more (${ids.length - drawn} left)`;
  }

  // The next page of an opened query's grades, in id order.
  function drawMoreGrades(details) {
    const opened = openedRows.get(details);
    const grades = shown.judgments.get(details.dataset.key)?.grades;
    if (!grades) return;
    const tbody = details.querySelector('tbody');
    const page = opened.ids.slice(opened.drawn, opened.drawn + GRADES_PER_PAGE);
    tbody.append(...page.map((id) => gradeRow(details, id, grades.get(id))));
    opened.drawn += page.length;
    drawGradesLeft(details);
  }

  // The position of `id` in sorted `ids`, or where it would go.
  function positionOf(ids, id) {
    let low = 0;
    let high = ids.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (ids[middle] < id) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // An opened query row follows one mark: the grade row changed, removed or put in its place
  // (when that place is among the rows drawn), the rest of the rows left as they are.
  function followGrade(details, id, grade) {
    const opened = openedRows.get(details);
    if (!opened) return;
    const at = positionOf(opened.ids, id);
    const listed = opened.ids[at] === id;
    const tbody = details.querySelector('tbody');
    const tr = at < opened.drawn ? tbody.rows[at] : null;
    if (grade === null) {
      if (!listed) return;
      opened.ids.splice(at, 1);
      if (tr) {
        tr.remove();
        opened.drawn--;
      }
    } else if (listed) {
      if (tr) tr.querySelector('select').value = String(grade);
    } else {
      const allDrawn = opened.drawn === opened.ids.length;
      opened.ids.splice(at, 0, id);
      if (at < opened.drawn || allDrawn) {
        tbody.insertBefore(gradeRow(details, id, grade), tbody.rows[at] ?? null);
        opened.drawn++;
      }
    }
    drawGradesLeft(details);
  }

  function summaryText(details, row) {
    const summary = details.querySelector('summary');
    const when = makeElement('time', '', new Date(row.updated).toLocaleString());
    when.dateTime = row.updated;
    summary.replaceChildren(
      makeElement('span', 'text-break judgment-query', row.query),
      ' ',
      makeElement('span', 'badge text-bg-secondary judgment-count', `${row.judged} judged`),
      ' ',
      makeElement('span', 'small text-muted', 'changed '),
      when,
    );
  }

  // Opening a query the first time sorts its ids (the browser's own sort, code-unit order, is
  // quick even for a hundred thousand) and draws the first page of them.
  function openQuery(details) {
    if (!details.open || openedRows.has(details)) return;
    const judgment = shown.judgments.get(details.dataset.key);
    if (!judgment) return;
    const body = makeElement('div', 'judgment-body ps-3 pt-1');
    const table = makeElement('table', 'table table-sm align-middle mb-1 judgment-grades');
    const head = table.createTHead().insertRow();
    ['ID', 'Grade', 'Remove'].forEach((label) => {
      const th = makeElement('th', '', label);
      th.scope = 'col';
      head.append(th);
    });
    table.createTBody();
    const more = makeElement('button', 'btn btn-sm btn-link judgment-more');
    more.type = 'button';
    more.addEventListener('click', () => drawMoreGrades(details));
    body.append(table, more);
    details.append(body);
    openedRows.set(details, { ids: [...judgment.grades.keys()].sort(), drawn: 0 });
    drawMoreGrades(details);
  }

  function queryRow(row) {
    const details = makeElement('details', 'mb-1 judgment-row');
    details.dataset.key = row.key;
    details.append(makeElement('summary'));
    summaryText(details, row);
    details.addEventListener('toggle', () => openQuery(details));
    return details;
  }

  // --- The list -----------------------------------------------------------------------------------

  function drawMoreRows() {
    const list = panelElement('rows');
    const rows = Judgments.panelRows(allJudgments());
    rows.slice(shown.rowsDrawn, shown.rowsDrawn + ROWS_PER_PAGE).forEach((row) => list.append(queryRow(row)));
    shown.rowsDrawn = Math.min(rows.length, shown.rowsDrawn + ROWS_PER_PAGE);
    const more = panelElement('more');
    more.hidden = shown.rowsDrawn >= rows.length;
    more.textContent = `Show more (${rows.length - shown.rowsDrawn} left)`;
  }

  function drawCount() {
    const count = shown.judgments.size;
    statusLine(
      count === 0 ? `No judged queries in ${shown.namespace}` : `${count} judged queries in ${shown.namespace}`,
    );
    setUsable(count > 0);
  }

  function setUsable(usable) {
    panelElement('use').disabled = !usable;
    panelElement('download').classList.toggle('disabled', !usable);
    panelElement('download').setAttribute('aria-disabled', String(!usable));
  }

  function drawNotes(notes) {
    const area = panelElement('notes');
    if (notes.length === 0) {
      area.replaceChildren();
      return;
    }
    area.replaceChildren(
      alertList(
        'alert-warning small mb-2',
        'bi-exclamation-triangle',
        `${notes.length} stored value(s) skipped:`,
        notes,
        {
          most: NOTES_SHOWN,
          listClass: 'judgment-notes',
        },
      ),
    );
  }

  // One mark of this page in what the panel holds, and on screen.
  function applyChange({ key, query, id, grade, updated }) {
    const before = shown.judgments.get(key) ?? null;
    const judgment =
      grade === null
        ? before && Judgments.withoutGrade(before, id, new Date(updated))
        : Judgments.withGrade(before, query, id, grade, new Date(updated));
    if (judgment) shown.judgments.set(key, judgment);
    else shown.judgments.delete(key);
    return judgment;
  }

  // The Cancel button goes with the read; the focus it had goes to Reload.
  function hideCancel() {
    const cancel = panelElement('cancel');
    if (document.activeElement === cancel) panelElement('reload').focus();
    cancel.hidden = true;
  }

  // Reads every judgment of the current namespace afresh and draws the first rows.
  async function read() {
    const namespace = getNamespace();
    const load = shown.load + 1;
    shown = { namespace, state: 'reading', judgments: new Map(), rowsDrawn: 0, changesWhileReading: [], load };
    const current = () => shown.load === load;
    const reading = () => current() && shown.state === 'reading';
    panelElement('rows').replaceChildren();
    panelElement('more').hidden = true;
    panelElement('notes').replaceChildren();
    panelElement('cancel').hidden = false;
    setUsable(false);
    statusLine(`Reading judgments in ${namespace}...`);
    let outcome;
    try {
      outcome = await JudgmentStore.readAll(namespace, {
        onProgress: (done, total) => {
          if (reading()) statusLine(`Reading judgments: ${done} of ${total}`);
        },
        cancelled: () => !reading(),
      });
    } catch (error) {
      if (reading()) {
        shown.state = 'failed';
        hideCancel();
        statusLine(`Judgments not read: ${error?.message ?? error}`);
      }
      return;
    }
    if (!reading() || !outcome.complete) return;
    hideCancel();
    shown.state = 'read';
    shown.judgments = new Map(outcome.judgments.map((judgment) => [judgment.key, judgment]));
    // A mark of this page made while reading may have landed after its key was read.
    shown.changesWhileReading.forEach(applyChange);
    shown.changesWhileReading = [];
    drawNotes(outcome.notes);
    drawCount();
    drawMoreRows();
  }

  function cancelRead() {
    if (shown.state !== 'reading') return;
    shown.state = 'cancelled';
    hideCancel();
    statusLine(`Reading judgments in ${shown.namespace} cancelled. Reload reads them again.`);
  }

  // Reads the current namespace unless the panel holds it (or is reading it, or was told to stop).
  function show() {
    if (shown.namespace !== getNamespace() || shown.state === 'none' || shown.state === 'failed') read();
  }

  function evaluateShown() {
    return document.getElementById('tab-evaluate').classList.contains('active');
  }

  // A mark of this page, here or in a list of hits: the panel follows it when it is of the
  // namespace the panel holds.
  function follow(change) {
    if (change.namespace !== shown.namespace) return;
    if (shown.state === 'reading') shown.changesWhileReading.push(change);
    if (shown.state !== 'read') return;
    const details = [...panelElement('rows').children].find((row) => row.dataset.key === change.key);
    const judgment = applyChange(change);
    if (!judgment) details?.remove();
    else if (details) {
      summaryText(details, { query: judgment.query, judged: judgment.grades.size, updated: judgment.updated });
      followGrade(details, change.id, change.grade);
    } else {
      panelElement('rows').prepend(queryRow(Judgments.panelRows([judgment])[0]));
    }
    shown.rowsDrawn = panelElement('rows').childElementCount;
    drawCount();
  }

  // The judged set made and put in the text area in two tasks: each takes a while when a query
  // has a hundred thousand ids.
  async function useAsQuerySet() {
    const { text, leftOut } = Judgments.querySetJsonLines(allJudgments());
    await new Promise((resolve) => setTimeout(resolve));
    const textarea = document.getElementById('evaluate-query-set');
    textarea.value = text;
    textarea.dispatchEvent(new Event('input', { bubbles: true }));
    const used = shown.judgments.size - leftOut;
    const left = leftOut > 0 ? `; ${leftOut} with no id graded above Not relevant left out` : '';
    statusLine(`${used} judged queries put in the query set${left}`);
  }

  // The file is made when the link is followed, from the judgments as they are then.
  function prepareDownload(event) {
    if (shown.state !== 'read' || shown.judgments.size === 0) {
      event.preventDefault();
      return;
    }
    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    const { text } = Judgments.querySetJsonLines(allJudgments());
    downloadUrl = URL.createObjectURL(new Blob([text], { type: 'application/x-ndjson' }));
    event.currentTarget.href = downloadUrl;
  }

  function init() {
    panelElement('more').addEventListener('click', drawMoreRows);
    panelElement('use').addEventListener('click', useAsQuerySet);
    panelElement('download').addEventListener('click', prepareDownload);
    panelElement('reload').addEventListener('click', read);
    panelElement('cancel').addEventListener('click', cancelRead);
    JudgmentStore.onChange(follow);
    // A change of namespace while the tab is shown reads the new one at once; otherwise the next
    // show does. main.js, which names the event, runs once this script has.
    document.addEventListener('DOMContentLoaded', () =>
      document.addEventListener(NAMESPACE_CHANGED_EVENT, () => {
        if (evaluateShown()) show();
      }),
    );
  }

  return Object.freeze({ init, show });
})();
