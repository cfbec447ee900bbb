// Relevance judgments read from and written to the key-value store of the judged namespace (the
// key and value rules are in lib/judgments.js). Every read goes to the store, so a mark made in
// another tab or browser shows the next time a list is drawn; a write re-reads the value first and
// changes only its own id, so the later of two tabs' writes wins without dropping the other ids.
// After each write the page hears "judgments-changed" (detail { namespace, key, judgment }) so
// every view showing that query redraws its marks.
const JudgmentStore = (function () {
  const CHANGED_EVENT = 'judgments-changed';
  // Writes to one key, one after another: a second click waits for the first write's answer.
  const writeQueues = new Map();

  // A stored value as the daemon's kvs.get answers it ({ key, value }).
  function valueOf(answer) {
    return answer !== null && typeof answer === 'object' && Object.hasOwn(answer, 'value') ? answer.value : answer;
  }

  // The names of the judgment keys in `namespace` that begin with `prefix`.
  async function listKeys(namespace, prefix = Judgments.PREFIX) {
    const keys = (await rpcCall('kvs.list', { namespace, prefix }))?.keys;
    if (!Array.isArray(keys)) throw new Error('the answer holds no list of keys');
    return keys.map(String).filter((key) => key.startsWith(Judgments.PREFIX));
  }

  // One key's judgment: { judgment } or { note } (a value that is not the page's), read as it is.
  async function readKey(namespace, key) {
    return Judgments.parse(key, valueOf(await rpcCall('kvs.get', { namespace, key })));
  }

  // The judgment of `query` in `namespace`: { judgment } with null for none yet, or { note }. The
  // key is listed first, so a missing key is told apart from a failing store by the list rather
  // than by the wording of an error.
  async function read(namespace, query) {
    const key = Judgments.keyFor(query);
    if (key === null) return { judgment: null };
    const keys = await listKeys(namespace, key);
    if (!keys.includes(key)) return { judgment: null };
    const found = await readKey(namespace, key);
    // A judgment of another query under the same key (a hash collision) is none of this query's.
    if (found.judgment && found.judgment.query !== Judgments.normalizeQuery(query)) return { judgment: null };
    return found;
  }

  // Gives `id` the grade `grade` for `query`, or removes its grade when `grade` is null. Resolves
  // with the judgment now stored (null when none is left) once the store has answered; rejects,
  // with nothing written, when the store fails or holds a value under the key that is not the
  // page's (it is left for the user to look at rather than overwritten).
  function write(namespace, query, id, grade) {
    const key = Judgments.keyFor(query);
    if (key === null) return Promise.reject(new Error('A blank query cannot be judged.'));
    const queueName = JSON.stringify([namespace, key]);
    const previous = writeQueues.get(queueName) ?? Promise.resolve();
    const done = previous
      .catch(() => {})
      .then(async () => {
        const current = await read(namespace, query);
        if (current.note) throw new Error(`${current.note}. Delete that key to mark this query.`);
        const judgment =
          grade === null
            ? current.judgment && Judgments.withoutGrade(current.judgment, id)
            : Judgments.withGrade(current.judgment, query, id, grade);
        if (judgment) await rpcCall('kvs.set', { namespace, key, value: Judgments.toStored(judgment) });
        else if (current.judgment) await rpcCall('kvs.delete', { namespace, key });
        document.dispatchEvent(new CustomEvent(CHANGED_EVENT, { detail: { namespace, key, judgment } }));
        return judgment;
      });
    writeQueues.set(queueName, done);
    done
      .catch(() => {})
      .finally(() => {
        if (writeQueues.get(queueName) === done) writeQueues.delete(queueName);
      });
    return done;
  }

  // Calls `listener(detail)` after every write of this page.
  function onChange(listener) {
    document.addEventListener(CHANGED_EVENT, (event) => listener(event.detail));
  }

  return Object.freeze({ listKeys, readKey, read, write, onChange });
})();
