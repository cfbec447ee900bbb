// Relevance judgments read from and written to the key-value store of the judged namespace, in the
// layout of lib/judgments.js: one key per query and id, so two pages marking at the same moment
// never rewrite each other's marks. Every view reads and writes marks through this object:
//
//   write(namespace, query, id, grade)  gives `id` the grade 0, 1 or 2 for `query`, or removes
//       its grade (null). Resolves with the change, { namespace, key, query, id, grade, updated },
//       once the store has taken it; rejects with the reason, nothing of the mark written, when
//       the store fails or the id's key holds a value that is not the page's (left for the user
//       to look at rather than overwritten). The first write of a query whose grades are still in
//       the earlier one-value layout moves that value first. Writes of one id from this page
//       reach the store in the order they were made.
//   readQuery(namespace, query, ids)    { judgment, notes }: the query's grades (of `ids` alone
//       when given, as a list of hits needs), null when none; notes name values skipped.
//   readAll(namespace, { onProgress, cancelled })   { judgments, notes, complete }: every judged
//       query, values read a few at a time, onProgress(done, total) after each; stops early,
//       complete false, once cancelled() says so.
//   onChange(listener)                  calls listener(change) after every write of this page.
//
// Marks made in another page show the next time a view reads.
const JudgmentStore = (function () {
  const CHANGED_EVENT = 'judgments-changed';
  // Reads in flight at once: the browser sends at most six requests to one host anyway.
  const PARALLEL_READS = 6;
  // A record changed by an older page while it was being moved is moved again, this many times.
  const MOVE_ATTEMPTS = 5;
  // Writes of one id, one after another: a second change waits for the first one's answer.
  const writeQueues = new Map();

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

  // One listed key's parsed value ({ judgment } | { mark } | { note }), or null when the key has
  // gone since it was listed (another page moved it). A missing key is told apart from a failing
  // store by a second listing rather than by the wording of an error.
  async function readListed(namespace, key) {
    try {
      return Judgments.parse(key, valueOf(await rpcCall('kvs.get', { namespace, key })));
    } catch (error) {
      if ((await listKeys(namespace, key)).includes(key)) throw error;
      return null;
    }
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

  // The keys of one query, by kind: { record, moved: [key], marks: [key] } (record: the key of its
  // earlier-layout record when there is one).
  async function queryKeys(namespace, queryKey) {
    const keys = { record: null, moved: [], marks: [] };
    for (const key of await listKeys(namespace, queryKey)) {
      const kind = Judgments.keyKind(key);
      if (kind?.queryKey !== queryKey) continue;
      if (kind.kind === 'record') keys.record = key;
      else if (kind.kind === 'moved') keys.moved.push(key);
      else keys.marks.push(key);
    }
    return keys;
  }

  // What is stored of one query ({ records, marks, notes }), the marks whose keys are in `wanted`
  // alone when it is given. A record that another page moved while it was read is read again at
  // the key it moved to.
  async function readQueryItems(namespace, queryKey, wanted = null) {
    for (let attempt = 1; ; attempt++) {
      const keys = await queryKeys(namespace, queryKey);
      const marks = wanted === null ? keys.marks : keys.marks.filter((key) => wanted.has(key));
      const found = await readKeys(namespace, [...(keys.record ? [keys.record] : []), ...keys.moved, ...marks]);
      if (found.gone.length === 0 || attempt === MOVE_ATTEMPTS) return found;
    }
  }

  async function readQuery(namespace, query, ids = null) {
    const queryKey = Judgments.keyFor(query);
    if (queryKey === null) return { judgment: null, notes: [] };
    const wanted = ids === null ? null : new Set(ids.map((id) => Judgments.markKey(query, id)));
    const found = await readQueryItems(namespace, queryKey, wanted);
    return {
      judgment: Judgments.combine(query, found.records, found.marks),
      notes: found.notes.sort(StoredValue.compareText),
    };
  }

  async function readAll(namespace, { onProgress, cancelled } = {}) {
    const { queries, notes } = Judgments.groupKeys(await listKeys(namespace, Judgments.PREFIX));
    const keys = [...queries.values()].flat();
    const found = await readKeys(namespace, keys, { onProgress, cancelled });
    if (found.done < keys.length) return { judgments: [], notes: [], complete: false };
    const byQuery = new Map([...queries.keys()].map((queryKey) => [queryKey, { records: [], marks: [] }]));
    found.records.forEach((record) => byQuery.get(record.key).records.push(record));
    found.marks.forEach((mark) => byQuery.get(Judgments.keyKind(mark.key).queryKey).marks.push(mark));
    const allNotes = [...notes, ...found.notes];
    for (const queryKey of new Set(found.gone.map((key) => Judgments.keyKind(key).queryKey))) {
      const again = await readQueryItems(namespace, queryKey);
      byQuery.set(queryKey, again);
      allNotes.push(...again.notes);
    }
    const judgments = [...byQuery.values()]
      .map(({ records, marks }) => Judgments.combine(null, records, marks))
      .filter((judgment) => judgment !== null);
    return { judgments, notes: allNotes.sort(StoredValue.compareText), complete: true };
  }

  // Moves an earlier-layout record to the key of its content and deletes it, unless an older page
  // changed it meanwhile: then the changed value is moved too, so no mark of that page is lost.
  // The record is left where it is (and read there) when it keeps changing.
  async function moveRecord(namespace, record) {
    let moving = record;
    for (let attempt = 0; attempt < MOVE_ATTEMPTS; attempt++) {
      await rpcCall('kvs.set', { namespace, key: Judgments.movedKey(moving), value: Judgments.toStored(moving) });
      const now = await readListed(namespace, record.key);
      // Gone (another page moved it) or no longer the page's: nothing more to move.
      if (!now?.judgment) return;
      if (Judgments.recordText(now.judgment) === Judgments.recordText(moving)) {
        await rpcCall('kvs.delete', { namespace, key: record.key });
        return;
      }
      moving = now.judgment;
    }
  }

  async function writeNow(namespace, query, id, grade) {
    const queryKey = Judgments.keyFor(query);
    const markKey = Judgments.markKey(query, id);
    const keys = await queryKeys(namespace, queryKey);
    if (keys.marks.includes(markKey)) {
      const own = await readListed(namespace, markKey);
      if (own?.note) throw new Error(`${own.note}. Delete that key to mark this id.`);
      if (own?.mark && (own.mark.query !== Judgments.normalizeQuery(query) || own.mark.id !== id)) {
        throw new Error(`${markKey} holds the mark of another query or id. Delete that key to mark this id.`);
      }
    }
    const record = keys.record ? await readListed(namespace, keys.record) : null;
    if (record?.judgment) await moveRecord(namespace, record.judgment);
    const updated = new Date().toISOString();
    // A removal must hide the grade a record may still give the id; with no record it just goes.
    // A record listed but gone by the time it was read has been moved by another page.
    const hasRecord = keys.moved.length > 0 || (keys.record !== null && !record?.note);
    if (grade !== null || hasRecord) {
      await rpcCall('kvs.set', { namespace, key: markKey, value: Judgments.markValue(query, id, grade, updated) });
    } else if (keys.marks.includes(markKey)) {
      await rpcCall('kvs.delete', { namespace, key: markKey });
    }
    const change = { namespace, key: queryKey, query: Judgments.normalizeQuery(query), id, grade, updated };
    document.dispatchEvent(new CustomEvent(CHANGED_EVENT, { detail: change }));
    return change;
  }

  function write(namespace, query, id, grade) {
    const markKey = Judgments.markKey(query, id);
    if (markKey === null) return Promise.reject(new Error('A blank query cannot be judged.'));
    if (typeof id !== 'string' || id === '') return Promise.reject(new TypeError('A mark needs an id.'));
    if (grade !== null && !Judgments.GRADES.includes(grade)) {
      return Promise.reject(new TypeError(`Grade ${grade} is not 0, 1 or 2.`));
    }
    const queueName = JSON.stringify([namespace, markKey]);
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
