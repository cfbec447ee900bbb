// Relevance judgments read from and written to the key-value store of the judged namespace, in the
// layout of lib/judgments.js: a key per mark, so two pages marking at the same moment never
// rewrite each other's marks. Every view reads and writes marks through this object:
//
//   write(namespace, query, id, grade)  gives `id` the grade 0, 1 or 2 for `query`, or removes
//       its grade (null). Resolves with the change, { namespace, key, query, id, grade, updated },
//       once the store has taken it; rejects with the reason when the store fails (the mark is
//       then as it was). The first write of a query whose grades are still in the earlier
//       one-value layout moves that value first. Writes of one id from this page reach the store
//       in the order they were made. A value under the id's keys that is not the page's is left
//       as it is.
//   readQuery(namespace, query, ids)    { judgment, notes }: the query's grades (of `ids` alone
//       when given, as a list of hits needs), null when none; notes name values skipped.
//   readAll(namespace, { onProgress, cancelled })   { judgments, notes, complete }: every judged
//       query, from the index of marks and the values it does not cover, read a few at a time
//       with onProgress(done, total) after each; stops early, complete false, once cancelled()
//       says so. Writes the index afresh when it covered too little.
//   onChange(listener)                  calls listener(change) after every write of this page.
//
// Marks made in another page show the next time a view reads.
const JudgmentStore = (function () {
  const CHANGED_EVENT = 'judgments-changed';
  // Reads in flight at once: the browser sends at most six requests to one host anyway.
  const PARALLEL_READS = 6;
  // A record changed by an older page while it was being moved is moved again, this many times.
  const MOVE_ATTEMPTS = 5;
  // The index of marks is written afresh once this many listed marks were not in it, or this many
  // of its marks were no longer listed.
  const INDEX_REFRESH = 100;
  const INDEX_MARKS_PER_TURN = 2000;
  // Writes of one id, one after another: a second change waits for the first one's answer.
  const writeQueues = new Map();

  // Gives the browser a turn: a message to itself, which unlike a timer is not slowed down while
  // the page's tab is in the background.
  function nextTask() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
  }

  // 4 random hex digits, so that two marks of one id written in one millisecond get two keys.
  function randomDigits() {
    return Array.from(crypto.getRandomValues(new Uint8Array(2)), (byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  // A stored value as the daemon's kvs.get answers it ({ key, value }).
  function valueOf(answer) {
    return answer !== null && typeof answer === 'object' && Object.hasOwn(answer, 'value') ? answer.value : answer;
  }

  // The names of the keys in `namespace` that begin with `prefix` (itself under the judgments'
  // prefix).
  async function listKeys(namespace, prefix) {
    const keys = (await rpcCall('kvs.list', { namespace, prefix }))?.keys;
    if (!Array.isArray(keys)) throw new Error('the answer holds no list of keys');
    return keys.map(String).filter((key) => key.startsWith(prefix));
  }

  // One listed key's value ({ value }), or null when the key has gone since it was listed
  // (another page moved or replaced it). A missing key is told apart from a failing store by a
  // second listing rather than by the wording of an error.
  async function readValue(namespace, key) {
    try {
      return { value: valueOf(await rpcCall('kvs.get', { namespace, key })) };
    } catch (error) {
      if ((await listKeys(namespace, key)).includes(key)) throw error;
      return null;
    }
  }

  // One listed key's parsed value ({ judgment } | { mark } | { note }), or null when it has gone.
  // A record may be megabytes long: reading it and checking it are two tasks, not one long one.
  async function readListed(namespace, key) {
    const found = await readValue(namespace, key);
    if (Judgments.keyKind(key)?.kind !== 'mark') await nextTask();
    return found && Judgments.parse(key, found.value);
  }

  // Reads `keys` PARALLEL_READS at a time into { records, marks, notes, gone, done }: gone holds
  // the keys that went since they were listed; a key that fails to read is noted and the rest go
  // on.
  async function readKeys(namespace, keys, { onProgress = () => {}, cancelled = () => false } = {}) {
    const found = { records: [], marks: [], notes: [], gone: [], done: 0 };
    let next = 0;
    const reader = async () => {
      while (!cancelled() && next < keys.length) {
        const key = keys[next++];
        try {
          const parsed = await readListed(namespace, key);
          if (parsed === null) found.gone.push(key);
          else if (parsed.judgment) found.records.push(parsed.judgment);
          else if (parsed.mark) found.marks.push(parsed.mark);
          else found.notes.push(parsed.note);
        } catch (error) {
          found.notes.push(StoredValue.skip(key, `not read (${error?.message ?? error})`).note);
        }
        found.done++;
        onProgress(found.done, keys.length);
      }
    };
    await Promise.all(Array.from({ length: PARALLEL_READS }, reader));
    return found;
  }

  // The keys of one query, as Judgments.groupKeys sorts them.
  async function queryKeys(namespace, queryKey) {
    const { queries } = Judgments.groupKeys(await listKeys(namespace, queryKey));
    return queries.get(queryKey) ?? { record: null, moved: [], marks: [], superseded: [] };
  }

  const recordKeys = (keys) => [...(keys.record ? [keys.record] : []), ...keys.moved];

  // What is stored of one query ({ records, marks, notes }), the marks of the ids whose key
  // prefixes are in `wanted` alone when it is given. A key that another page moved or replaced
  // while it was read is read again where it went.
  async function readQueryItems(namespace, queryKey, wanted = null) {
    for (let attempt = 1; ; attempt++) {
      const keys = await queryKeys(namespace, queryKey);
      const marks =
        wanted === null ? keys.marks : keys.marks.filter((key) => wanted.has(Judgments.keyKind(key).markPrefix));
      const found = await readKeys(namespace, [...recordKeys(keys), ...marks]);
      if (found.gone.length === 0 || attempt === MOVE_ATTEMPTS) return found;
    }
  }

  async function readQuery(namespace, query, ids = null) {
    const queryKey = Judgments.keyFor(query);
    if (queryKey === null) return { judgment: null, notes: [] };
    const wanted = ids === null ? null : new Set(ids.map((id) => Judgments.markPrefix(query, id)));
    const found = await readQueryItems(namespace, queryKey, wanted);
    return {
      judgment: Judgments.combine(query, found.records, found.marks),
      notes: found.notes.sort(StoredValue.compareText),
    };
  }

  // The marks the index holds, by key ({ marks: Map, skipped, note }), the browser given a turn
  // every INDEX_MARKS_PER_TURN marks so that a large index does not hold the page up.
  async function readIndex(namespace) {
    const found = await readValue(namespace, Judgments.INDEX_KEY);
    const index = found ? JudgmentIndex.read(found.value) : { queries: [] };
    const marks = new Map();
    let skipped = 0;
    if (index.note) return { marks, skipped, note: index.note };
    for (const mark of JudgmentIndex.marksOf(index.queries)) {
      if (mark.skipped) skipped++;
      else marks.set(mark.key, mark);
      if ((marks.size + skipped) % INDEX_MARKS_PER_TURN === 0) await nextTask();
    }
    return { marks, skipped, note: null };
  }

  async function readAll(namespace, { onProgress = () => {}, cancelled = () => false } = {}) {
    const { queries, index, notes } = Judgments.groupKeys(await listKeys(namespace, Judgments.PREFIX));
    const listed = [...queries.values()];
    const latest = listed.flatMap((keys) => keys.marks);
    const indexed = index ? await readIndex(namespace) : { marks: new Map(), skipped: 0, note: null };
    if (indexed.note) notes.push(indexed.note);
    if (indexed.skipped > 0) notes.push(`Skipped ${indexed.skipped} entries of ${Judgments.INDEX_KEY}: not marks`);
    const unindexed = latest.filter((key) => !indexed.marks.has(key));
    const found = await readKeys(namespace, [...listed.flatMap(recordKeys), ...unindexed], { onProgress, cancelled });
    if (cancelled()) return { judgments: [], notes: [], complete: false };
    await nextTask();
    const byQuery = new Map([...queries.keys()].map((queryKey) => [queryKey, { records: [], marks: [] }]));
    const marks = [
      ...latest.filter((key) => indexed.marks.has(key)).map((key) => indexed.marks.get(key)),
      ...found.marks,
    ];
    found.records.forEach((record) => byQuery.get(record.key).records.push(record));
    marks.forEach((mark) => byQuery.get(Judgments.keyKind(mark.key).queryKey).marks.push(mark));
    const allNotes = [...notes, ...found.notes];
    for (const queryKey of new Set(found.gone.map((key) => Judgments.keyKind(key).queryKey))) {
      const again = await readQueryItems(namespace, queryKey);
      byQuery.set(queryKey, again);
      allNotes.push(...again.notes);
    }
    // The index is written afresh when it spared too few reads, unless its key holds something
    // else, which is left as it is.
    const unused = indexed.marks.size - (latest.length - unindexed.length);
    if (!indexed.note && (unindexed.length >= INDEX_REFRESH || unused >= INDEX_REFRESH)) {
      const all = [...byQuery.values()].flatMap((items) => items.marks);
      // Written in a task of its own, while the panel draws what was read.
      nextTask()
        .then(() => rpcCall('kvs.set', { namespace, key: Judgments.INDEX_KEY, value: JudgmentIndex.build(all) }))
        .catch((error) => console.warn('[Judgments] Index of marks not written:', error));
    }
    await nextTask();
    const judgments = [...byQuery.values()]
      .map((items) => Judgments.combine(null, items.records, items.marks))
      .filter((judgment) => judgment !== null);
    return { judgments, notes: allNotes.sort(StoredValue.compareText), complete: true };
  }

  // The key a record moves to, from the value to be stored. A record of a hundred thousand ids is
  // megabytes of text: it is written out in a task of its own and hashed a slice per task.
  async function movedKeyOf(record, value) {
    await nextTask();
    const hashes = [];
    for (const slice of Judgments.textSlices(JSON.stringify(value))) {
      await nextTask();
      hashes.push(TextHash.fnv1a64Hex(slice));
    }
    return Judgments.movedKey(record, hashes);
  }

  // Moves an earlier-layout record to the key of its content and deletes it, unless an older page
  // changed it meanwhile: then the changed value is moved too, so no mark of that page is lost.
  // The record is left where it is (and read there) when it keeps changing.
  async function moveRecord(namespace, record) {
    let moving = record;
    for (let attempt = 0; attempt < MOVE_ATTEMPTS; attempt++) {
      await nextTask();
      const value = Judgments.toStored(moving);
      const key = await movedKeyOf(moving, value);
      await nextTask();
      await rpcCall('kvs.set', { namespace, key, value });
      const now = await readListed(namespace, record.key);
      // Gone (another page moved it) or no longer the page's: nothing more to move.
      if (!now?.judgment) return;
      if (Judgments.sameRecord(now.judgment, moving)) {
        await rpcCall('kvs.delete', { namespace, key: record.key });
        return;
      }
      moving = now.judgment;
    }
  }

  async function writeNow(namespace, query, id, grade) {
    const queryKey = Judgments.keyFor(query);
    const prefix = Judgments.markPrefix(query, id);
    const keys = await queryKeys(namespace, queryKey);
    // The id's earlier marks go once the new one is in; a value there that is not the page's stays.
    const earlier = [];
    for (const key of [...keys.marks, ...keys.superseded]) {
      if (Judgments.keyKind(key).markPrefix !== prefix) continue;
      if ((await readListed(namespace, key))?.mark) earlier.push(key);
    }
    const record = keys.record ? await readListed(namespace, keys.record) : null;
    if (record?.judgment) await moveRecord(namespace, record.judgment);
    const updated = new Date().toISOString();
    // A removal must hide the grade a record may still give the id; with no record it just goes.
    // A record listed but gone by the time it was read has been moved by another page.
    const hasRecord = keys.moved.length > 0 || (keys.record !== null && !record?.note);
    if (grade !== null || hasRecord) {
      const key = Judgments.markKey(query, id, updated, randomDigits());
      await rpcCall('kvs.set', { namespace, key, value: Judgments.markValue(query, id, grade, updated) });
      // The mark is stored: an earlier key left behind loses to it and goes with the next write.
      for (const key of earlier) {
        await rpcCall('kvs.delete', { namespace, key }).catch((error) =>
          console.warn('[Judgments] Earlier mark not deleted:', key, error),
        );
      }
    } else {
      for (const key of earlier) await rpcCall('kvs.delete', { namespace, key });
    }
    const change = { namespace, key: queryKey, query: Judgments.normalizeQuery(query), id, grade, updated };
    document.dispatchEvent(new CustomEvent(CHANGED_EVENT, { detail: change }));
    return change;
  }

  function write(namespace, query, id, grade) {
    const prefix = Judgments.markPrefix(query, id);
    if (prefix === null) return Promise.reject(new Error('A blank query cannot be judged.'));
    if (typeof id !== 'string' || id === '') return Promise.reject(new TypeError('A mark needs an id.'));
    if (grade !== null && !Judgments.GRADES.includes(grade)) {
      return Promise.reject(new TypeError(`Grade ${grade} is not 0, 1 or 2.`));
    }
    const queueName = JSON.stringify([namespace, prefix]);
    const previous = writeQueues.get(queueName) ?? Promise.resolve();
    const done = previous.catch(() => {}).then(() => writeNow(namespace, query, id, grade));
    writeQueues.set(queueName, done);
    done
      .catch(() => {})
      .finally(() => {
        if (writeQueues.get(queueName) === done) writeQueues.delete(queueName);
      });
    return done;
  }

  function onChange(listener) {
    document.addEventListener(CHANGED_EVENT, (event) => listener(event.detail));
  }

  return Object.freeze({ write, readQuery, readAll, onChange });
})();
