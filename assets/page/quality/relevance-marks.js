// Relevance marks: under every listed hit, a group "Relevance of ID" of three toggle buttons, one
// per grade. Pressing a button stores that grade for the hit's id and the search's query in the
// searched namespace; pressing the pressed one removes the mark. A button shows pressed only once
// the store has taken the write; a failed write leaves the marks as they were and says why.
const RelevanceMarks = (function () {
  // Reads of one query's judgment in flight, shared by every group drawn for it meanwhile:
  // name -> { groups, writesAtStart }.
  const pendingReads = new Map();
  // Writes done per query since the page opened: a read that began before a write is stale.
  const writeCounts = new Map();
  // What each group is about: group -> { namespace, key, query, id, grade, busy }.
  const groupState = new WeakMap();

  const readName = (namespace, key) => JSON.stringify([namespace, key]);

  function buttonsOf(group) {
    return [...group.querySelectorAll(':scope > button')];
  }

  // Shows `grade` (or no mark for null) as the pressed button.
  function showGrade(group, grade) {
    groupState.get(group).grade = grade;
    buttonsOf(group).forEach((button, index) => {
      const pressed = Judgments.GRADES[index] === grade;
      button.setAttribute('aria-pressed', String(pressed));
      button.classList.toggle('active', pressed);
    });
  }

  // The group's line under the buttons: an error (announced) or a note, as text; null clears it.
  function showStatus(group, text, isError) {
    group.querySelector(':scope > .relevance-status')?.remove();
    if (text === null) return;
    const status = makeElement('div', `relevance-status small w-100 ${isError ? 'text-danger' : 'text-muted'}`, text);
    if (isError) status.setAttribute('role', 'alert');
    group.append(status);
  }

  function setBusy(group, busy) {
    groupState.get(group).busy = busy;
    group.setAttribute('aria-busy', String(busy));
    // aria-disabled rather than disabled, so the focus stays on the pressed button.
    buttonsOf(group).forEach((button) => {
      button.setAttribute('aria-disabled', String(busy));
      button.classList.toggle('disabled', busy);
    });
  }

  async function press(group, grade) {
    const state = groupState.get(group);
    if (state.busy) return;
    const wanted = state.grade === grade ? null : grade;
    const name = readName(state.namespace, state.key);
    writeCounts.set(name, (writeCounts.get(name) ?? 0) + 1);
    setBusy(group, true);
    try {
      await JudgmentStore.write(state.namespace, state.query, state.id, wanted);
      showStatus(group, null);
    } catch (error) {
      showStatus(group, `Mark not saved: ${error?.message ?? error}`, true);
    } finally {
      setBusy(group, false);
    }
  }

  // Reads the query's stored judgment once for every group drawn for it in this turn.
  function readInto(group) {
    const { namespace, key, query } = groupState.get(group);
    const name = readName(namespace, key);
    const pending = pendingReads.get(name);
    if (pending) {
      pending.groups.push(group);
      return;
    }
    const entry = { groups: [group], writesAtStart: writeCounts.get(name) ?? 0 };
    pendingReads.set(name, entry);
    queueMicrotask(async () => {
      let outcome;
      try {
        outcome = await JudgmentStore.read(namespace, query);
      } catch (error) {
        outcome = { error: `Marks not read: ${error?.message ?? error}` };
      }
      pendingReads.delete(name);
      // A write since the read began has redrawn these groups with what it stored.
      if ((writeCounts.get(name) ?? 0) !== entry.writesAtStart) return;
      entry.groups.forEach((each, index) => {
        const id = groupState.get(each).id;
        showGrade(each, outcome.judgment?.grades.get(id) ?? null);
        // A note or a failed read is said once, under the first hit of the list.
        if (index === 0 && outcome.note) showStatus(each, outcome.note, false);
        if (index === 0 && outcome.error) showStatus(each, outcome.error, true);
      });
    });
  }

  // The marks of one hit, or null for a hit without an id or a search without a query.
  function marksFor(hit, search) {
    const id = displayText(hit?.id);
    const key = Judgments.keyFor(search?.query);
    if (id === '' || key === null || !search.namespace) return null;
    const group = makeElement('div', 'relevance-marks btn-group btn-group-sm flex-wrap');
    group.setAttribute('role', 'group');
    group.setAttribute('aria-label', `Relevance of ${id}`);
    groupState.set(group, { namespace: search.namespace, key, query: search.query, id, grade: null, busy: false });
    Judgments.GRADES.forEach((grade, index) => {
      const button = makeElement('button', 'btn btn-outline-secondary', Judgments.GRADE_LABELS[index]);
      button.type = 'button';
      button.setAttribute('aria-pressed', 'false');
      button.addEventListener('click', () => press(group, grade));
      group.append(button);
    });
    readInto(group);
    return group;
  }

  // After any write of this page, every group on screen for that query shows what was stored.
  JudgmentStore.onChange(({ namespace, key, judgment }) => {
    document.querySelectorAll('.relevance-marks').forEach((group) => {
      const state = groupState.get(group);
      if (!state || state.namespace !== namespace || state.key !== key) return;
      showGrade(group, judgment?.grades.get(state.id) ?? null);
    });
  });

  HitActions.add(marksFor);

  return Object.freeze({ marksFor });
})();
