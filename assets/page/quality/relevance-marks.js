// Relevance marks: under every listed hit, a group "Relevance of ID" of three toggle buttons, one
// per grade. Pressing a button stores that grade for the hit's id and the search's query in the
// searched namespace; pressing the pressed one removes the mark. A button shows pressed only once
// the store has taken the write; a failed write leaves the marks as they were and says why.
const RelevanceMarks = (function () {
  // Reads of one query's marks about to start, shared by every group drawn for it in the same
  // turn: name -> { groups }.
  const pendingReads = new Map();
  // Writes of this page done per query and id: a read that began before a write of an id is
  // stale for that id (the write has drawn what it stored).
  const writeCounts = new Map();
  // What each group is about: group -> { namespace, key, query, id, grade, writing, reading (the
  // reads of its marks in flight) }.
  const groupState = new WeakMap();

  const readName = (namespace, key) => JSON.stringify([namespace, key]);
  const writeName = (namespace, key, id) => JSON.stringify([namespace, key, id]);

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

  // A group is busy (aria-busy) while its marks are read or written; only a write holds the
  // buttons back.
  function showBusy(group) {
    const { writing, reading } = groupState.get(group);
    group.setAttribute('aria-busy', String(writing || reading > 0));
  }

  function setWriting(group, writing) {
    groupState.get(group).writing = writing;
    showBusy(group);
    // aria-disabled rather than disabled, so the focus stays on the pressed button.
    buttonsOf(group).forEach((button) => {
      button.setAttribute('aria-disabled', String(writing));
      button.classList.toggle('disabled', writing);
    });
  }

  // `change` is +1 when a read of the group's marks starts, -1 when it is in.
  function countReading(group, change) {
    groupState.get(group).reading += change;
    showBusy(group);
  }

  async function press(group, grade) {
    const state = groupState.get(group);
    if (state.writing) return;
    const wanted = state.grade === grade ? null : grade;
    setWriting(group, true);
    try {
      await JudgmentStore.write(state.namespace, state.query, state.id, wanted);
      showStatus(group, null);
    } catch (error) {
      showStatus(group, `Mark not saved: ${error?.message ?? error}`, true);
    } finally {
      setWriting(group, false);
    }
  }

  // Reads the query's marks once for every group drawn for it in this turn.
  function readInto(group) {
    const { namespace, key, query } = groupState.get(group);
    const name = readName(namespace, key);
    countReading(group, 1);
    const pending = pendingReads.get(name);
    if (pending) {
      pending.groups.push(group);
      return;
    }
    const entry = { groups: [group] };
    pendingReads.set(name, entry);
    queueMicrotask(async () => {
      pendingReads.delete(name);
      const ids = [...new Set(entry.groups.map((each) => groupState.get(each).id))];
      const writesAtStart = new Map(ids.map((id) => [id, writeCounts.get(writeName(namespace, key, id)) ?? 0]));
      let outcome;
      try {
        outcome = await JudgmentStore.readQuery(namespace, query, ids);
      } catch (error) {
        outcome = { error: `Marks not read: ${error?.message ?? error}` };
      }
      entry.groups.forEach((each, index) => {
        countReading(each, -1);
        const id = groupState.get(each).id;
        // A write of this id since the read began has drawn what it stored.
        if ((writeCounts.get(writeName(namespace, key, id)) ?? 0) === writesAtStart.get(id)) {
          showGrade(each, outcome.judgment?.grades.get(id) ?? null);
        }
        // Notes or a failed read are said once, under the first hit of the list.
        if (index === 0 && outcome.notes?.length > 0) showStatus(each, outcome.notes.join(' '), false);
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
    groupState.set(group, {
      namespace: search.namespace,
      key,
      query: search.query,
      id,
      grade: null,
      writing: false,
      reading: 0,
    });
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

  // After any write of this page, every group on screen for that query and id shows what was
  // stored, and the other ids of that query are read again, so that marks another page made
  // meanwhile show too.
  JudgmentStore.onChange(({ namespace, key, id, grade }) => {
    const name = writeName(namespace, key, id);
    writeCounts.set(name, (writeCounts.get(name) ?? 0) + 1);
    document.querySelectorAll('.relevance-marks').forEach((group) => {
      const state = groupState.get(group);
      if (!state || state.namespace !== namespace || state.key !== key) return;
      if (state.id === id) showGrade(group, grade);
      else readInto(group);
    });
  });

  HitActions.add(marksFor);

  return Object.freeze({ marksFor });
})();
