// The fake daemon's JSON-RPC methods: argument checks as a real daemon would make them, and the
// effect of each call on the in-memory model (model.mjs). A method receives its arguments by
// name, whether the caller sent them positionally or as an object, and returns the `result`
// value or throws an RpcError.

import { openRpcDocument } from '../../../tools/openrpc.mjs';
import { CORPUS_SIZE, EMBED_DIM, corpusEntry, corpusSizeMb, hashedEmbedding, storageMb } from './model.mjs';
import { relevance } from './ranking.mjs';

export class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

export const INVALID_PARAMS = -32602;
export const METHOD_NOT_FOUND = -32601;
export const APP_ERROR = -32000;

const NAME_RE = /^[a-zA-Z0-9_-]{1,64}$/;
const MAX_BATCH = 250;
// Below this a document shares nothing with the query beyond chance collisions of hashed features.
const MIN_HIT_SCORE = 0.1;
// The reranker works on its own model's vectors, whatever the namespace.
const RERANK_DIM = EMBED_DIM[4];

const invalid = (message) => new RpcError(INVALID_PARAMS, message);

// A value quoted for an error message, cut short so a huge argument cannot flood the answer.
function quoted(value) {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

function nsName(value, what = 'namespace') {
  if (typeof value !== 'string' || !NAME_RE.test(value)) {
    throw invalid(`Invalid ${what} name ${quoted(value)}: use 1-64 letters, digits, "_" or "-"`);
  }
  return value;
}

function intIn(value, name, min, max, fallback) {
  if (value === undefined || value === null) {
    if (fallback !== undefined) return fallback;
    throw invalid(`Missing parameter "${name}"`);
  }
  if (!Number.isInteger(value) || value < min || value > max) {
    throw invalid(`Invalid "${name}": expected an integer from ${min} to ${max}, got ${quoted(value)}`);
  }
  return value;
}

function text(value, name) {
  if (typeof value !== 'string' || value.trim() === '') throw invalid(`Invalid "${name}": expected a non-empty string`);
  return value;
}

function docsArg(value, name = 'docs') {
  if (!Array.isArray(value)) throw invalid(`Invalid "${name}": expected an array of {id, text}`);
  return value.map((d, i) => {
    if (d === null || typeof d !== 'object' || Array.isArray(d))
      throw invalid(`Invalid "${name}[${i}]": expected an object`);
    if (typeof d.id !== 'string' && typeof d.id !== 'number')
      throw invalid(`Invalid "${name}[${i}].id": expected a string`);
    if (typeof d.text !== 'string') throw invalid(`Invalid "${name}[${i}].text": expected a string`);
    return { id: String(d.id), text: d.text };
  });
}

/** Turns positional or named params into one object keyed by the method's parameter names. */
export function namedArgs(params, names) {
  if (params === undefined || params === null) return {};
  if (Array.isArray(params)) {
    if (params.length > names.length) throw invalid(`Too many parameters: expected at most ${names.length}`);
    return Object.fromEntries(names.map((n, i) => [n, params[i]]));
  }
  if (typeof params === 'object') return params;
  throw invalid('params must be an array or an object');
}

function findNs(model, name) {
  const ns = model.namespaces.find((n) => n.name === nsName(name));
  if (!ns) throw new RpcError(APP_ERROR, `Namespace not found: ${name}`);
  return ns;
}

function addDocs(ns, docs) {
  const byId = new Map(ns.docs.map((d, i) => [d.id, i]));
  for (const d of docs) {
    if (byId.has(d.id)) ns.docs[byId.get(d.id)] = d;
    else {
      byId.set(d.id, ns.docs.length);
      ns.docs.push(d);
    }
  }
}

function nsSummary(ns) {
  return { name: ns.name, quality: ns.quality, doc_count: ns.docs.length, storage_mb: storageMb(ns) };
}

function corpusCount(model) {
  return model.corpus.downloaded ? (model.corpus.size ?? CORPUS_SIZE) : 0;
}

// Loads corpus entries [start, min(limit, corpus size)) into the namespace, at most `batch` of them.
function loadCorpusRange(model, ns, start, batch, limit) {
  if (!model.corpus.downloaded) throw new RpcError(APP_ERROR, 'Corpus not downloaded: call corpus.download first');
  const stop = Math.min(start + batch, limit, corpusCount(model));
  const docs = [];
  for (let i = start; i < stop; i++) docs.push(corpusEntry(i));
  addDocs(ns, docs);
  const end = Math.max(stop, start);
  return {
    loaded: docs.length,
    start_idx: start,
    end,
    done: end >= limit || end >= corpusCount(model),
    namespace: ns.name,
    total: ns.docs.length,
  };
}

function filterLogs(model, filter) {
  const f = filter ?? {};
  if (typeof f !== 'object' || Array.isArray(f)) throw invalid('Invalid filter: expected an object');
  const limit = intIn(f.limit, 'limit', 1, 10000, 50);
  const logs = model.logs
    .filter((e) => (f.operation ? e.operation === f.operation : true))
    .filter((e) => (f.status ? e.status === f.status : true))
    .filter((e) => (f.namespace ? e.namespace === f.namespace : true));
  // The latest `limit` entries, oldest first, as a log tail reads (and as logs.stream continues it).
  return logs.slice(-limit);
}

/**
 * Method table. `args` lists the parameter names in positional order; `op` (when present) is the
 * operation name recorded in the operation log, with `ns` naming the argument that holds the
 * namespace and `message` describing a successful run.
 */
export const METHODS = {
  info: {
    args: [],
    run: (m) => ({
      ...m.info,
      index_count: m.namespaces.reduce((sum, ns) => sum + ns.docs.length, 0),
      corpus_count: corpusCount(m),
    }),
  },
  health: { args: [], run: () => ({ status: 'ok' }) },
  // The OpenRPC document, made by the same generator (and from the same reference) as the build's
  // openrpc.json.
  'rpc.discover': { args: [], run: () => openRpcDocument() },

  'namespace.list': { args: [], run: (m) => ({ namespaces: m.namespaces.map(nsSummary) }) },
  'namespace.create': {
    args: ['name', 'quality'],
    op: 'create_namespace',
    ns: 'name',
    message: (a, r) =>
      r.created ? `Created namespace ${a.name} (Q${r.quality})` : `Namespace ${a.name} already exists`,
    run: (m, a) => {
      const name = nsName(a.name);
      const quality = intIn(a.quality, 'quality', 1, 4, 2);
      if (m.namespaces.some((n) => n.name === name)) return { created: false, name, quality };
      m.namespaces.push({ name, quality, docs: [], kv: {} });
      return { created: true, name, quality };
    },
  },
  'namespace.delete': {
    args: ['name'],
    op: 'delete_namespace',
    ns: 'name',
    message: (a, r) =>
      r.deleted ? `Deleted namespace ${a.name} (${r.docs_removed} docs)` : `Namespace ${a.name} not found`,
    run: (m, a) => {
      const name = nsName(a.name);
      if (name === 'default') throw new RpcError(APP_ERROR, 'The default namespace cannot be deleted');
      const i = m.namespaces.findIndex((n) => n.name === name);
      if (i < 0) return { deleted: false, docs_removed: 0 };
      const [ns] = m.namespaces.splice(i, 1);
      return { deleted: true, docs_removed: ns.docs.length };
    },
  },
  'namespace.stats': {
    args: ['name'],
    run: (m, a) => {
      const ns = findNs(m, a.name ?? 'default');
      return { ...nsSummary(ns), embed_dim: EMBED_DIM[ns.quality] ?? 0 };
    },
  },

  embed: {
    args: ['texts', 'quality'],
    op: 'embed',
    message: (a, r) => `Embedded ${r.embeddings.length} text(s) at Q${r.quality}`,
    run: (m, a) => {
      if (!Array.isArray(a.texts) || a.texts.length === 0)
        throw invalid('Invalid "texts": expected a non-empty array of strings');
      const texts = a.texts.map((t, i) => text(t, `texts[${i}]`));
      const quality = intIn(a.quality, 'quality', 1, 4, 1);
      const dim = EMBED_DIM[quality];
      return {
        embeddings: texts.map((t) => ({ values: hashedEmbedding(t, dim) })),
        dimensions: dim,
        precision: 'f32',
        quality,
      };
    },
  },

  'index.add': {
    args: ['docs', 'namespace'],
    op: 'add_docs',
    message: (a, r) => `Added ${r.added} document(s)`,
    run: (m, a) => {
      const docs = docsArg(a.docs);
      const ns = findNs(m, a.namespace ?? 'default');
      addDocs(ns, docs);
      return { added: docs.length, namespace: ns.name, total: ns.docs.length };
    },
  },
  'index.get': {
    args: ['id', 'namespace'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const doc = ns.docs.find((d) => d.id === String(a.id));
      if (!doc) throw new RpcError(APP_ERROR, `Document not found: ${a.id}`);
      return { ...doc, namespace: ns.name };
    },
  },
  'index.delete': {
    args: ['id', 'namespace'],
    op: 'delete_docs',
    message: (a, r) => (r.deleted ? `Deleted document ${a.id}` : `Document ${a.id} not found`),
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const before = ns.docs.length;
      ns.docs = ns.docs.filter((d) => d.id !== String(a.id));
      return { deleted: ns.docs.length < before, namespace: ns.name };
    },
  },
  'index.count': {
    args: ['namespace'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      return { count: ns.docs.length, namespace: ns.name };
    },
  },
  'index.clear': {
    args: ['namespace'],
    op: 'clear_namespace',
    message: (a, r) => `Cleared ${r.cleared} document(s)`,
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const cleared = ns.docs.length;
      ns.docs = [];
      return { cleared, namespace: ns.name };
    },
  },
  'index.delete_db': {
    args: ['namespace'],
    op: 'clear_namespace',
    message: () => 'Deleted the database file',
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      ns.docs = [];
      return { deleted: true, namespace: ns.name };
    },
  },

  search: {
    args: ['query', 'top_k', 'namespace', 'rerank'],
    op: 'search',
    message: (a, r) => `${r.hits.length} hit(s) for "${a.query}"`,
    run: (m, a) => {
      const query = text(a.query, 'query');
      const topK = intIn(a.top_k, 'top_k', 1, 1000, 10);
      const ns = findNs(m, a.namespace ?? 'default');
      if (a.rerank !== undefined && typeof a.rerank !== 'boolean')
        throw invalid('Invalid "rerank": expected a boolean');
      const rerank = a.rerank ?? true;
      const hits = ns.docs
        .map((d) => ({
          id: d.id,
          score: relevance(query, d.text, EMBED_DIM[ns.quality] ?? EMBED_DIM[1], rerank),
          text: d.text,
        }))
        .filter((h) => h.score >= MIN_HIT_SCORE)
        .sort((x, y) => y.score - x.score || x.id.localeCompare(y.id))
        .slice(0, topK);
      return { hits, namespace: ns.name, reranked: rerank };
    },
  },
  rerank: {
    args: ['query', 'docs', 'top_k'],
    op: 'rerank',
    message: (a, r) => `Reranked ${a.docs.length} document(s), returned ${r.length}`,
    run: (m, a) => {
      const query = text(a.query, 'query');
      const docs = docsArg(a.docs);
      const topK = intIn(a.top_k, 'top_k', 1, 100, 10);
      return docs
        .map((d) => ({ id: d.id, score: relevance(query, d.text, RERANK_DIM, true) }))
        .sort((x, y) => y.score - x.score || x.id.localeCompare(y.id))
        .slice(0, topK);
    },
  },

  'corpus.stats': {
    args: [],
    run: (m) => ({ count: corpusCount(m), size_mb: m.corpus.downloaded ? corpusSizeMb(corpusCount(m)) : null }),
  },
  'corpus.download': {
    args: [],
    op: 'load_corpus',
    message: (a, r) =>
      r.status === 'already_loaded' ? 'Corpus already downloaded' : `Downloaded ${r.count} Q&A pairs`,
    run: (m) => {
      if (m.corpus.downloaded) return { status: 'already_loaded', count: corpusCount(m) };
      m.corpus.downloaded = true;
      return { status: 'downloaded', count: corpusCount(m) };
    },
  },
  'corpus.load_batch': {
    args: ['start_idx', 'batch_size', 'corpus_limit', 'namespace'],
    op: 'load_corpus',
    message: (a, r) => `Loaded ${r.loaded} corpus entries from ${r.start_idx}`,
    run: (m, a) => {
      const start = intIn(a.start_idx, 'start_idx', 0, Number.MAX_SAFE_INTEGER);
      const batch = intIn(a.batch_size, 'batch_size', 1, MAX_BATCH);
      const limit = intIn(a.corpus_limit, 'corpus_limit', 0, Number.MAX_SAFE_INTEGER);
      const ns = findNs(m, a.namespace ?? 'default');
      return loadCorpusRange(m, ns, start, batch, limit);
    },
  },
  'corpus.load': {
    args: ['count', 'namespace'],
    op: 'load_corpus',
    message: (a, r) => `Loaded ${r.loaded} corpus entries`,
    run: (m, a) => {
      const count = intIn(a.count, 'count', 1, Number.MAX_SAFE_INTEGER, 1000);
      const ns = findNs(m, a.namespace ?? 'default');
      const start = ns.docs.length;
      return loadCorpusRange(m, ns, start, count, start + count);
    },
  },

  'kvs.list': {
    args: ['namespace', 'prefix'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const prefix = a.prefix ?? '';
      if (typeof prefix !== 'string') throw invalid('Invalid "prefix": expected a string');
      return {
        keys: Object.keys(ns.kv)
          .filter((k) => k.startsWith(prefix))
          .sort(),
        namespace: ns.name,
      };
    },
  },
  'kvs.get': {
    args: ['namespace', 'key'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const key = text(a.key, 'key');
      if (!Object.hasOwn(ns.kv, key)) throw new RpcError(APP_ERROR, `Key not found: ${key}`);
      return { key, value: ns.kv[key] };
    },
  },
  'kvs.set': {
    args: ['namespace', 'key', 'value'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const key = text(a.key, 'key');
      if (a.value === undefined) throw invalid('Missing parameter "value"');
      // Defined rather than assigned, so that a key such as "__proto__" is stored like any other.
      Object.defineProperty(ns.kv, key, { value: a.value, enumerable: true, writable: true, configurable: true });
      return { ok: true, key };
    },
  },
  'kvs.delete': {
    args: ['namespace', 'key'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const key = text(a.key, 'key');
      const deleted = Object.hasOwn(ns.kv, key);
      delete ns.kv[key];
      return { deleted, key };
    },
  },
  'kvs.clear': {
    args: ['namespace'],
    run: (m, a) => {
      const ns = findNs(m, a.namespace ?? 'default');
      const cleared = Object.keys(ns.kv).length;
      ns.kv = {};
      return { cleared };
    },
  },

  'logs.get': { args: ['filter'], run: (m, a) => ({ logs: filterLogs(m, a.filter) }) },
  'logs.stream': {
    args: ['filter'],
    run: (m, a) => {
      const since = intIn(a.filter?.since_id, 'since_id', 0, Number.MAX_SAFE_INTEGER, 0);
      return { logs: m.logs.filter((e) => e.id > since) };
    },
  },
  'logs.clear': {
    args: [],
    run: (m) => {
      const cleared = m.logs.length;
      m.logs = [];
      return { cleared };
    },
  },
};

/**
 * Runs one call against the model and records it in the operation log when it is an operation.
 * Returns the result or throws an RpcError. `now` gives the timestamp (injected for tests).
 */
export function runMethod(model, method, params, now = () => new Date()) {
  const def = Object.hasOwn(METHODS, method) ? METHODS[method] : null;
  if (!def) throw new RpcError(METHOD_NOT_FOUND, `Method not found: ${method}`);
  let args = {};
  try {
    args = argsFor(def, params);
    const result = def.run(model, args);
    if (def.op) appendLog(model, def, args, 'completed', def.message(args, result), now);
    return result;
  } catch (err) {
    if (def.op) appendLog(model, def, args, 'failed', err.message, now);
    if (err instanceof RpcError) throw err;
    throw new RpcError(APP_ERROR, `Internal error: ${err.message}`);
  }
}

// The logs methods take one filter object, sent as the only element of a positional array; the
// object on its own is accepted as well.
function argsFor(def, params) {
  const takesFilter = def.args.length === 1 && def.args[0] === 'filter';
  if (takesFilter && params !== null && typeof params === 'object' && !Array.isArray(params)) return { filter: params };
  return namedArgs(params, def.args);
}

function appendLog(model, def, args, status, message, now) {
  const ns = args?.[def.ns ?? 'namespace'];
  const id = (model.logs.at(-1)?.id ?? 0) + 1;
  model.logs.push({
    id,
    timestamp: now().toISOString(),
    status,
    operation: def.op,
    namespace: typeof ns === 'string' ? ns : 'default',
    message,
    // A toy duration that depends only on the log position, so runs are repeatable.
    duration_ms: 3 + ((id * 7) % 40),
  });
}
