#!/usr/bin/env node
/**
 * Fake embedding daemon: an HTTP server that answers JSON-RPC 2.0 like the real daemon, over an
 * in-memory model, plus a control interface for tests. Also the demo daemon of `make run`:
 *
 *     node tests/support/fake-daemon.mjs --port 8092 --demo
 *
 * HTTP surface
 *   POST /rpc      JSON-RPC 2.0 request object -> response object (status 200). Parse errors,
 *                  invalid requests and unknown methods get the standard error codes (-32700,
 *                  -32600, -32601); bad arguments get -32602 with a message naming the argument;
 *                  a missing namespace, a missing document or an undownloaded corpus get -32000.
 *                  Batches are refused with -32600. Anything other than POST is 405.
 *   GET /health    {"service":"velk_embedderd","status":"ok","version":...}
 *   anything else  404 text/plain
 *
 * Embeddings hash the words and character trigrams of a text into a unit vector (384 dimensions at
 * Q1 and Q2, 768 at Q3 and Q4), so texts sharing words point closer together; search ranks by
 * their cosine blended with the share of query words a document holds, and reranking reweighs
 * that by word order and answer kind (fake-daemon/ranking.mjs).
 *
 * Methods: info, health, namespace.list/create/delete/stats, embed, index.add/get/delete/count/
 * clear/delete_db, search, rerank, corpus.stats/download/load_batch/load, kvs.list/get/set/delete/
 * clear, logs.get/stream/clear (see fake-daemon/methods.mjs). Everything else, vectors.* and
 * corpus.benchmark included, answers -32601. Operations (embed, search, rerank, add_docs,
 * delete_docs, clear_namespace, create_namespace, delete_namespace, load_corpus) append an entry to
 * the operation log with status "completed" or "failed"; reads do not, so polling leaves the log
 * quiet. rpc.discover answers the OpenRPC document that the build generates (tools/openrpc.mjs).
 * The key-value store keeps any key name and JSON value, the dashboard's own judgment and
 * evaluation-run keys (under "_judgments." and "_evaluations.") like any other, and lists keys in
 * text order, optionally those under a prefix.
 *
 * Control interface (in-process; every method may be awaited):
 *   const daemon = new FakeDaemon({ demo: false });
 *   await daemon.start(port = 0)      listen on 127.0.0.1:port (0 = any free port); after a stop,
 *                                     start() with no argument listens on the same port again
 *   daemon.port, daemon.running
 *   await daemon.stop()               stop listening and drop every open connection (hung ones too)
 *   daemon.reset()                    seeded model back; overrides and recorded calls cleared;
 *                                     hung requests are dropped
 *   daemon.calls(method?)             recorded requests, oldest first:
 *                                     [{ id, method, params, body (raw text), path, at (ms epoch),
 *                                        headers: { name: [every value sent, in order] } }]
 *                                     (requests whose body is not JSON have method undefined)
 *   daemon.override(method, behaviour, { times } = {})
 *       method: a method name, or '*' for every method without an override of its own.
 *       behaviour:
 *         { result: any }                       -> {"jsonrpc":"2.0","id":<id>,"result":any}
 *         { error: { code, message, data? } }   -> JSON-RPC error answer, status 200
 *         { status, body, contentType, headers }-> raw HTTP answer; body as text (an object is sent
 *                                                  as JSON); contentType defaults to text/plain for
 *                                                  text and application/json for objects
 *         { delayMs, ...behaviour }             -> the same answer after delayMs (real timers); with
 *                                                  nothing else, the normal answer after the delay
 *         { bodyDelayMs, ...behaviour }         -> response head at once, body after bodyDelayMs
 *         { hang: true }                        -> never answer
 *       times: answer this way that many times, then fall back; omitted = until cleared. Several
 *       overrides for one method are used in the order they were added.
 *   daemon.clearOverrides()
 *   daemon.model()                    deep copy of the model:
 *       { info: { version, model_count, models_loaded, reranker_available },
 *         namespaces: [{ name, quality, docs: [{ id, text }], kv: { key: value } }],
 *         corpus: { downloaded, size },
 *         logs: [{ id, timestamp, status, operation, namespace, message, duration_ms }] }
 *   daemon.setModel(partial)          replaces the given top-level parts (namespaces, logs) and
 *                                     merges into the records (info, corpus); values are not
 *                                     validated, so tests can plant hostile names and texts
 *
 * Seed (tests): namespaces "default" (Q1, 3 docs, sample keys config.db.host, config.db.port,
 * config.cache, users.alice.email, users.bob.email, feature_flags.rerank) and "notes" (Q2, 2 docs);
 * corpus of 2000 entries, not downloaded, drawn from the true trivia questions and answers of
 * fake-daemon/demo-corpus.txt (repeated under new ids past its end); empty log; 4 models "Q1-Q4",
 * reranker on. Demo adds "products" (Q3) and "support" (Q2) and sizes the corpus to the file; a
 * judged query set for it is fake-daemon/demo-queries.jsonl.
 */

import http from 'node:http';
import { pathToFileURL } from 'node:url';
import { RpcError, runMethod } from './fake-daemon/methods.mjs';
import { demoModel, seedModel } from './fake-daemon/model.mjs';

const PARSE_ERROR = -32700;
const INVALID_REQUEST = -32600;
const MAX_BODY = 16 * 1024 * 1024;

export class FakeDaemon {
  #demo;
  #model;
  #calls = [];
  #overrides = [];
  #server = null;
  #sockets = new Set();
  #hung = new Set();
  #port = 0;

  constructor({ demo = false } = {}) {
    this.#demo = demo;
    this.#model = this.#seed();
  }

  get port() {
    return this.#port;
  }

  get running() {
    return this.#server !== null;
  }

  async start(port = this.#port) {
    if (this.#server) return this.#port;
    const server = http.createServer((req, res) => this.#handle(req, res));
    server.keepAliveTimeout = 30_000;
    server.on('connection', (socket) => {
      this.#sockets.add(socket);
      socket.on('close', () => this.#sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
    this.#server = server;
    this.#port = server.address().port;
    return this.#port;
  }

  async stop() {
    const server = this.#server;
    if (!server) return;
    this.#server = null;
    const closed = new Promise((resolve) => server.close(resolve));
    for (const socket of this.#sockets) socket.destroy();
    this.#hung.clear();
    await closed;
  }

  reset() {
    this.#model = this.#seed();
    this.#calls = [];
    this.#overrides = [];
    this.#dropHung();
  }

  calls(method) {
    const list = method === undefined ? this.#calls : this.#calls.filter((c) => c.method === method);
    return structuredClone(list);
  }

  override(method, behaviour, { times } = {}) {
    if (typeof method !== 'string' || method === '') throw new TypeError('override: method must be a non-empty string');
    if (behaviour === null || typeof behaviour !== 'object')
      throw new TypeError('override: behaviour must be an object');
    if (times !== undefined && !(Number.isInteger(times) && times > 0))
      throw new TypeError('override: times must be a positive integer');
    this.#overrides.push({ method, behaviour: structuredClone(behaviour), remaining: times ?? Infinity });
  }

  clearOverrides() {
    this.#overrides = [];
  }

  model() {
    return structuredClone(this.#model);
  }

  setModel(partial) {
    const next = structuredClone(partial ?? {});
    for (const [key, value] of Object.entries(next)) {
      if (!Object.hasOwn(this.#model, key)) throw new TypeError(`setModel: unknown part "${key}"`);
      const current = this.#model[key];
      const isRecord = current && typeof current === 'object' && !Array.isArray(current);
      this.#model[key] = isRecord ? { ...current, ...value } : value;
    }
  }

  #seed() {
    return this.#demo ? demoModel() : seedModel();
  }

  #dropHung() {
    for (const res of this.#hung) res.socket?.destroy();
    this.#hung.clear();
  }

  // Takes the override that applies to this method (its own first, then '*'), using up one of
  // its remaining answers.
  #takeOverride(method) {
    const pick = (name) => this.#overrides.find((o) => o.method === name);
    const found = (method !== undefined && pick(method)) || pick('*');
    if (!found) return null;
    found.remaining -= 1;
    if (found.remaining <= 0) this.#overrides.splice(this.#overrides.indexOf(found), 1);
    return found.behaviour;
  }

  async #handle(req, res) {
    const path = new URL(req.url, 'http://daemon').pathname;
    if (path === '/health') {
      if (req.method !== 'GET' && req.method !== 'HEAD')
        return send(res, 405, 'text/plain', 'Method Not Allowed', { allow: 'GET, HEAD' });
      return send(
        res,
        200,
        'application/json',
        JSON.stringify({ service: 'velk_embedderd', status: 'ok', version: this.#model.info.version }),
      );
    }
    if (path !== '/rpc') return send(res, 404, 'text/plain', 'Not Found');
    if (req.method !== 'POST') return send(res, 405, 'text/plain', 'Method Not Allowed', { allow: 'POST' });

    let body;
    try {
      body = await readBody(req);
    } catch {
      return send(res, 413, 'text/plain', 'Payload Too Large');
    }
    let request;
    try {
      request = JSON.parse(body);
    } catch {
      request = undefined;
    }
    const looksValid = request && typeof request === 'object' && !Array.isArray(request);
    const id = looksValid && (typeof request.id === 'number' || typeof request.id === 'string') ? request.id : null;
    const method = looksValid && typeof request.method === 'string' ? request.method : undefined;
    this.#calls.push({
      id,
      method,
      params: looksValid ? request.params : undefined,
      body,
      path,
      at: Date.now(),
      headers: { ...req.headersDistinct },
    });

    const behaviour = this.#takeOverride(method);
    if (behaviour) return this.#answerOverride(res, id, method, request, body, behaviour);
    return this.#answerNormally(res, id, request, body);
  }

  async #answerOverride(res, id, method, request, body, behaviour) {
    if (behaviour.hang) {
      this.#hung.add(res);
      res.on('close', () => this.#hung.delete(res));
      return;
    }
    if (behaviour.delayMs) await sleep(behaviour.delayMs);
    if (res.destroyed) return;
    if ('result' in behaviour)
      return sendJson(res, 200, { jsonrpc: '2.0', id, result: behaviour.result }, behaviour.bodyDelayMs);
    if ('error' in behaviour)
      return sendJson(res, 200, { jsonrpc: '2.0', id, error: behaviour.error }, behaviour.bodyDelayMs);
    if ('status' in behaviour || 'body' in behaviour) {
      const isText = typeof behaviour.body === 'string' || behaviour.body === undefined;
      const text = isText ? (behaviour.body ?? '') : JSON.stringify(behaviour.body);
      const type = behaviour.contentType ?? (isText ? 'text/plain' : 'application/json');
      return send(res, behaviour.status ?? 200, type, text, behaviour.headers, behaviour.bodyDelayMs);
    }
    return this.#answerNormally(res, id, request, body, behaviour.bodyDelayMs);
  }

  #answerNormally(res, id, request, body, bodyDelayMs) {
    if (request === undefined) return sendJson(res, 200, rpcError(null, PARSE_ERROR, 'Parse error'), bodyDelayMs);
    if (Array.isArray(request))
      return sendJson(res, 200, rpcError(null, INVALID_REQUEST, 'Batch requests are not supported'), bodyDelayMs);
    if (!request || typeof request !== 'object' || request.jsonrpc !== '2.0' || typeof request.method !== 'string') {
      return sendJson(res, 200, rpcError(id, INVALID_REQUEST, 'Invalid Request'), bodyDelayMs);
    }
    try {
      const result = runMethod(this.#model, request.method, request.params);
      return sendJson(res, 200, { jsonrpc: '2.0', id, result: result ?? null }, bodyDelayMs);
    } catch (err) {
      const e = err instanceof RpcError ? err : new RpcError(-32603, 'Internal error');
      return sendJson(res, 200, rpcError(id, e.code, e.message), bodyDelayMs);
    }
  }
}

function rpcError(id, code, message) {
  return { jsonrpc: '2.0', id, error: { code, message } };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function sendJson(res, status, value, bodyDelayMs) {
  return send(res, status, 'application/json', JSON.stringify(value), undefined, bodyDelayMs);
}

// Writes one answer; with bodyDelayMs the head goes out at once and the body follows later.
async function send(res, status, contentType, text, headers = {}, bodyDelayMs = 0) {
  const bytes = Buffer.from(text, 'utf8');
  res.writeHead(status, { ...headers, 'content-type': contentType, 'content-length': bytes.length });
  if (bodyDelayMs > 0) {
    res.flushHeaders();
    await sleep(bodyDelayMs);
    if (res.destroyed) return;
  }
  res.end(bytes);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function parseCli(argv) {
  const opts = { port: 8092, demo: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--demo') opts.demo = true;
    else if (arg === '--port') opts.port = Number(argv[++i]);
    else if (arg.startsWith('--port=')) opts.port = Number(arg.slice(7));
    else throw new Error(`unknown argument: ${arg}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535)
    throw new Error('--port needs a number from 0 to 65535');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseCli(process.argv.slice(2));
  } catch (err) {
    console.error(`fake-daemon: ${err.message}\nusage: fake-daemon.mjs [--port N] [--demo]`);
    process.exit(2);
  }
  const daemon = new FakeDaemon({ demo: opts.demo });
  try {
    await daemon.start(opts.port);
  } catch (err) {
    console.error(`fake-daemon: cannot listen on 127.0.0.1:${opts.port}: ${err.message}`);
    process.exit(1);
  }
  console.log(`fake-daemon: listening on http://127.0.0.1:${daemon.port}/rpc${opts.demo ? ' (demo data)' : ''}`);
  const shutdown = async () => {
    await daemon.stop();
    process.exit(0);
  };
  process.on('SIGINT', shutdown);
  process.on('SIGTERM', shutdown);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) main();
