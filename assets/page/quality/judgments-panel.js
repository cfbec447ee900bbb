// The Judgments panel of the Evaluate tab: every query judged in the current namespace, the latest
// change first, each opening to its ids and grades (changed or removed here), with the whole
// handed to Evaluate as a query set or saved as the JSON Lines Evaluate reads. Values are read a
// few at a time with the count on screen, and rows are drawn a page at a time, so a namespace with
// thousands of judged queries stays usable while it loads.
const JudgmentsPanel = (function () {
  // Reads in flight at once, and rows drawn per "Show more".
  const PARALLEL_READS = 6;
  const ROWS_PER_PAGE = 100;
  // Skipped values listed one by one; past this many the rest are counted.
  const NOTES_SHOWN = 50;

  // What is on screen: the namespace, its judgments by key, and the number of rows drawn.
  let shown = { namespace: null, judgments: new Map(), rowsDrawn: 0, load: 0 };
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

  // The ids and grades of an opened row, in id order, kept in step with the stored judgment.
  function drawGrades(details) {
    const judgment = shown.judgments.get(details.dataset.key);
    const tbody = details.querySelector('tbody');
    if (!judgment || !tbody) return;
    const rows = new Map([...tbody.rows].map((tr) => [tr.dataset.id, tr]));
    for (const [id, tr] of rows) if (!judgment.grades.has(id)) tr.remove();
    [...judgment.grades.keys()].sort(StoredValue.compareText).forEach((id) => {
      const grade = judgment.grades.get(id);
      const tr = rows.get(id);
      if (!tr) tbody.append(gradeRow(details, id, grade));
      else tr.querySelector('select').value = String(grade);
    });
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

  function queryRow(row) {
    const details = makeElement('details', 'mb-1 judgment-row');
    details.dataset.key = row.key;
    details.append(makeElement('summary'));
    summaryText(details, row);
    details.addEventListener('toggle', () => {
      if (!details.open || details.querySelector('.judgment-body')) return;
      const body = makeElement('div', 'judgment-body ps-3 pt-1');
      const table = makeElement('table', 'table table-sm align-middle mb-1 judgment-grades');
      const head = table.createTHead().insertRow();
      ['ID', 'Grade', 'Remove'].forEach((label) => {
        const th = makeElement('th', '', label);
        th.scope = 'col';
        head.append(th);
      });
      table.createTBody();
      body.append(table);
      details.append(body);
      drawGrades(details);
    });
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
    panelElement('use').disabled = count === 0;
    panelElement('download').classList.toggle('disabled', count === 0);
    panelElement('download').setAttribute('aria-disabled', String(count === 0));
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

  // Reads every judgment of the current namespace afresh and draws the first rows.
  async function show() {
    const namespace = getNamespace();
    const load = shown.load + 1;
    shown = { namespace, judgments: new Map(), rowsDrawn: 0, load };
    panelElement('rows').replaceChildren();
    panelElement('more').hidden = true;
    panelElement('notes').replaceChildren();
    panelElement('use').disabled = true;
    statusLine(`Reading judgments in ${namespace}...`);
    let keys;
    try {
      keys = await JudgmentStore.listKeys(namespace);
    } catch (error) {
      if (shown.load === load) statusLine(`Judgments not read: ${error?.message ?? error}`);
      return;
    }
    const notes = [];
    const judgments = new Map();
    let next = 0;
    let done = 0;
    const reader = async () => {
      while (shown.load === load && next < keys.length) {
        const key = keys[next++];
        try {
          const found = await JudgmentStore.readKey(namespace, key);
          if (found.judgment) judgments.set(key, found.judgment);
          else notes.push(found.note);
        } catch (error) {
          notes.push(`Skipped ${StoredValue.quoted(key)}: not read (${error?.message ?? error})`);
        }
        done++;
        if (shown.load === load) statusLine(`Reading judgments: ${done} of ${keys.length}`);
      }
    };
    await Promise.all(Array.from({ length: PARALLEL_READS }, reader));
    if (shown.load !== load) return;
    // Writes made while reading are already in the store, and so in what was read after them.
    shown.judgments = judgments;
    drawNotes(notes.sort(StoredValue.compareText));
    drawCount();
    drawMoreRows();
  }

  // A write of this page, here or in a list of hits: its row follows when the panel shows it.
  function follow({ namespace, key, judgment }) {
    if (namespace !== shown.namespace || shown.load === 0) return;
    const details = [...panelElement('rows').children].find((row) => row.dataset.key === key);
    if (judgment) shown.judgments.set(key, judgment);
    else shown.judgments.delete(key);
    if (!judgment) details?.remove();
    else if (details) {
      summaryText(details, { query: judgment.query, judged: judgment.grades.size, updated: judgment.updated });
      drawGrades(details);
    } else {
      panelElement('rows').prepend(queryRow(Judgments.panelRows([judgment])[0]));
    }
    shown.rowsDrawn = panelElement('rows').childElementCount;
    drawCount();
  }

  function useAsQuerySet() {
    const { text, leftOut } = Judgments.querySetJsonLines(allJudgments());
    const textarea = document.getElementById('evaluate-query-set');
    textarea.value = text;
    textarea.dispatchEvent(new Event('input', { bubbles: true }));
    const used = shown.judgments.size - leftOut;
    const left = leftOut > 0 ? `; ${leftOut} with no id graded above Not relevant left out` : '';
    statusLine(`${used} judged queries put in the query set${left}`);
  }

  // The file is made when the link is followed, from the judgments as they are then.
  function prepareDownload(event) {
    if (shown.judgments.size === 0) {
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
    panelElement('reload').addEventListener('click', show);
    JudgmentStore.onChange(follow);
  }

  return Object.freeze({ init, show });
})();
