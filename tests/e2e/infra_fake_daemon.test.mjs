// The fake daemon on its own: the method contract the dashboard relies on, argument checks, the
// control interface (overrides, recorded calls, model access, stop and start).

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { FakeDaemon } from '../support/fake-daemon.mjs';

const daemon = new FakeDaemon();
let nextId = 1;

before(() => daemon.start(0));
after(() => daemon.stop());
beforeEach(() => daemon.reset());

async function post(body) {
  const res = await fetch(`http://127.0.0.1:${daemon.port}/rpc`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: res.status, type: res.headers.get('content-type'), text: await res.text() };
}

async function rpc(method, params = []) {
  const id = nextId++;
  const { status, text } = await post({ jsonrpc: '2.0', id, method, params });
  assert.equal(status, 200);
  const answer = JSON.parse(text);
  assert.equal(answer.id, id);
  return answer;
}

async function result(method, params) {
  const answer = await rpc(method, params);
  assert.equal(answer.error, undefined, `${method} failed: ${answer.error?.message}`);
  return answer.result;
}

describe('method contract', () => {
  test('namespaces: list, create, duplicate, stats, delete', async () => {
    assert.deepEqual(
      (await result('namespace.list')).namespaces.map((n) => [n.name, n.quality, n.doc_count]),
      [
        ['default', 1, 3],
        ['notes', 2, 2],
      ],
    );
    assert.deepEqual(await result('namespace.create', ['prod', 3]), { created: true, name: 'prod', quality: 3 });
    assert.equal((await result('namespace.create', ['prod', 1])).created, false);
    await result('index.add', [
      [
        { id: 'a', text: 'alpha' },
        { id: 'b', text: 'beta' },
      ],
      'prod',
    ]);
    const stats = await result('namespace.stats', ['prod']);
    assert.deepEqual([stats.quality, stats.embed_dim, stats.doc_count], [3, 768, 2]);
    assert.equal(typeof stats.storage_mb, 'number');
    assert.deepEqual(await result('namespace.delete', ['prod']), { deleted: true, docs_removed: 2 });
    assert.deepEqual(await result('namespace.delete', ['prod']), { deleted: false, docs_removed: 0 });
  });

  test('bad arguments are JSON-RPC errors naming the problem, and change nothing', async () => {
    const before = daemon.model();
    const cases = [
      ['namespace.create', ['bad name', 2], -32602, /Invalid namespace name/],
      ['namespace.create', ['ok', 5], -32602, /quality/],
      ['namespace.create', ['<img src=x>', 1], -32602, /Invalid namespace name/],
      ['namespace.stats', ['missing'], -32000, /Namespace not found: missing/],
      ['embed', [[], 1], -32602, /texts/],
      ['embed', [['fine', ''], 1], -32602, /texts\[1\]/],
      ['index.add', ['not an array', 'default'], -32602, /docs/],
      ['search', ['', 5, 'default', false], -32602, /query/],
      ['search', ['fox', 0, 'default', false], -32602, /top_k/],
      [
        'corpus.load_batch',
        { start_idx: 0, batch_size: 251, corpus_limit: 10, namespace: 'default' },
        -32602,
        /batch_size/,
      ],
      ['kvs.list', { namespace: 'nope' }, -32000, /Namespace not found/],
      ['vectors.add', [], -32601, /Method not found: vectors.add/],
      ['no.such.method', [], -32601, /Method not found/],
    ];
    for (const [method, params, code, message] of cases) {
      const { error } = await rpc(method, params);
      assert.equal(error?.code, code, `${method} ${JSON.stringify(params)}`);
      assert.match(error.message, message);
    }
    assert.deepEqual(daemon.model().namespaces, before.namespaces);
  });

  test('malformed requests get the standard answers', async () => {
    const parse = JSON.parse((await post('{"jsonrpc":')).text);
    assert.deepEqual(parse.error, { code: -32700, message: 'Parse error' });
    const invalid = JSON.parse((await post({ id: 4, method: 'info' })).text);
    assert.equal(invalid.error.code, -32600);
    assert.equal(invalid.id, 4);
    const get = await fetch(`http://127.0.0.1:${daemon.port}/rpc`);
    assert.equal(get.status, 405);
    const health = await fetch(`http://127.0.0.1:${daemon.port}/health`);
    assert.equal((await health.json()).status, 'ok');
  });

  test('search ranks by similarity and shared words, honours top_k, and rerank shifts the scores', async () => {
    await result('index.add', [
      [
        { id: 'x1', text: 'red fox' },
        { id: 'x2', text: 'red fox in the red forest' },
        { id: 'x3', text: 'blue whale' },
      ],
      'default',
    ]);
    const plain = await result('search', ['red fox', 10, 'default', false]);
    // The identical text first, then the one holding both words among others, then the one
    // sharing "fox" alone; nothing for the text that shares nothing.
    assert.deepEqual(
      plain.hits.map((h) => h.id),
      ['x1', 'x2', 'doc-1'],
    );
    assert.equal(plain.hits[0].score, 1);
    assert.ok(plain.hits[1].score > plain.hits[2].score && plain.hits[2].score > 0);
    assert.equal(plain.hits[0].text, 'red fox');
    const reranked = await result('search', ['red fox forest', 1, 'default', true]);
    assert.equal(reranked.hits.length, 1);
    assert.equal(reranked.hits[0].id, 'x2');
    assert.ok(reranked.hits[0].score > 0 && reranked.hits[0].score <= 1);
    const rr = await result('rerank', [
      'whale',
      [
        { id: 'a', text: 'blue whale' },
        { id: 'b', text: 'red fox' },
      ],
      10,
    ]);
    assert.deepEqual(
      rr.map((r) => r.id),
      ['a', 'b'],
    );
    assert.ok(rr[0].score > rr[1].score);
  });

  test('the demo sample answers a first search sensibly', async () => {
    const demo = new FakeDaemon({ demo: true });
    await demo.start(0);
    try {
      const search = async (query, ns) => {
        const res = await fetch(`http://127.0.0.1:${demo.port}/rpc`, {
          method: 'POST',
          body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'search', params: [query, 3, ns, false] }),
        });
        return (await res.json()).result.hits.map((h) => h.id);
      };
      assert.deepEqual(await search('keyboard', 'products'), ['products-2']);
      assert.equal((await search('reset password', 'support'))[0], 'support-1');
      assert.equal((await search('programming languages', 'default'))[0], 'doc-3');
    } finally {
      await demo.stop();
    }
  });

  test('quality levels give the dimensions the page documents, and info counts documents', async () => {
    for (const [quality, dim] of [
      [1, 384],
      [2, 384],
      [3, 768],
      [4, 768],
    ]) {
      assert.equal((await result('embed', [['x'], quality])).dimensions, dim, `Q${quality}`);
      await result('namespace.create', [`q${quality}`, quality]);
      assert.equal((await result('namespace.stats', [`q${quality}`])).embed_dim, dim, `Q${quality}`);
    }
    assert.equal((await result('info')).index_count, 5, '3 + 2 seeded documents; the new namespaces are empty');
    await result('index.add', [[{ id: 'n', text: 'new' }], 'q1']);
    await result('namespace.delete', ['notes']);
    assert.equal((await result('info')).index_count, 4);
  });

  test('embed gives deterministic unit vectors, one per text', async () => {
    const one = await result('embed', [['hello', 'world'], 1]);
    assert.equal(one.dimensions, 384);
    assert.equal(one.embeddings.length, 2);
    const norm = Math.hypot(...one.embeddings[0].values);
    assert.ok(Math.abs(norm - 1) < 1e-3);
    const again = await result('embed', [['hello'], 1]);
    assert.deepEqual(again.embeddings[0].values, one.embeddings[0].values);
    assert.notDeepEqual(one.embeddings[1].values, one.embeddings[0].values);

    // Texts that share words, or only stems, point closer together than texts that share nothing.
    const [learning, learns, weather] = (
      await result('embed', [['machine learning models', 'a machine that learns', 'rain tomorrow'], 1])
    ).embeddings.map((e) => e.values);
    const cos = (a, b) => a.reduce((sum, v, i) => sum + v * b[i], 0);
    assert.ok(cos(learning, learns) > 0.3, `related: ${cos(learning, learns)}`);
    assert.ok(cos(learning, weather) < 0.15, `unrelated: ${cos(learning, weather)}`);
  });

  test('corpus: download once, then batches honour the limit and report the end', async () => {
    assert.deepEqual(await result('corpus.stats'), { count: 0, size_mb: null });
    assert.match(
      (await rpc('corpus.load_batch', { start_idx: 0, batch_size: 5, corpus_limit: 5, namespace: 'notes' })).error
        .message,
      /corpus.download/,
    );
    assert.deepEqual(await result('corpus.download'), { status: 'downloaded', count: 2000 });
    assert.deepEqual(await result('corpus.download'), { status: 'already_loaded', count: 2000 });
    assert.equal((await result('info')).corpus_count, 2000);

    const first = await result('corpus.load_batch', {
      start_idx: 2,
      batch_size: 250,
      corpus_limit: 300,
      namespace: 'notes',
    });
    assert.deepEqual([first.loaded, first.end, first.done], [250, 252, false]);
    const last = await result('corpus.load_batch', {
      start_idx: 252,
      batch_size: 250,
      corpus_limit: 300,
      namespace: 'notes',
    });
    assert.deepEqual([last.loaded, last.end, last.done], [48, 300, true]);
    assert.equal((await result('namespace.stats', ['notes'])).doc_count, 2 + 298);
    const tail = await result('corpus.load_batch', {
      start_idx: 1990,
      batch_size: 250,
      corpus_limit: 5000,
      namespace: 'notes',
    });
    assert.deepEqual([tail.loaded, tail.end, tail.done], [10, 2000, true]);
  });

  test('key-value store lists keys of a namespace, optionally by prefix', async () => {
    assert.deepEqual((await result('kvs.list', { namespace: 'default' })).keys, [
      'config.cache',
      'config.db.host',
      'config.db.port',
      'feature_flags.rerank',
      'users.alice.email',
      'users.bob.email',
    ]);
    assert.deepEqual((await result('kvs.list', { namespace: 'default', prefix: 'users.' })).keys, [
      'users.alice.email',
      'users.bob.email',
    ]);
    assert.deepEqual((await result('kvs.list', { namespace: 'notes' })).keys, []);
    await result('kvs.set', { namespace: 'notes', key: 'a.b', value: { x: 1 } });
    assert.deepEqual(await result('kvs.get', { namespace: 'notes', key: 'a.b' }), { key: 'a.b', value: { x: 1 } });
  });

  test('key-value store keeps thousands of keys, long values and any key name, and lists them by prefix', async () => {
    // The dashboard keeps judgments and evaluation runs under two prefixes, one key per judged
    // query and per run, and reads them back by listing a prefix.
    const hex = (i) => i.toString(16).padStart(16, '0');
    const judgments = Array.from({ length: 3000 }, (_, i) => `_judgments.${hex(i * 7919)}`);
    const runs = Array.from(
      { length: 200 },
      (_, i) => `_evaluations.${hex(i % 2)}.rerank.2026121${i % 10}T000000${String(i).padStart(3, '0')}Z`,
    );
    // The bulk is planted through the model; the names a plain object would mishandle go through kvs.set.
    const model = daemon.model();
    model.namespaces[1].kv = Object.fromEntries([...judgments, ...runs].map((key, n) => [key, { n }]));
    daemon.setModel({ namespaces: model.namespaces });
    const odd = ['__proto__', 'constructor', 'a'.repeat(2000)];
    for (const key of odd) await result('kvs.set', { namespace: 'notes', key, value: { n: key.length } });
    const listed = async (prefix) => (await result('kvs.list', { namespace: 'notes', prefix })).keys;
    assert.deepEqual(await listed('_judgments.'), [...judgments].sort());
    assert.deepEqual(await listed(`_evaluations.${hex(1)}.`), runs.filter((key) => key.includes(`.${hex(1)}.`)).sort());
    assert.equal((await listed('')).length, judgments.length + runs.length + odd.length);
    assert.deepEqual(await result('kvs.get', { namespace: 'notes', key: '__proto__' }), {
      key: '__proto__',
      value: { n: 9 },
    });

    // A value of a megabyte, with the names an id may have, comes back as it was stored.
    const value = {
      query: 'moons of Jupiter',
      grades: JSON.parse('{"__proto__": 2, "constructor": 1}'),
      per_query: Array.from({ length: 8000 }, (_, i) => ({ query: `query ${i} ${'x'.repeat(100)}`, ndcg: 0.5 })),
    };
    await result('kvs.set', { namespace: 'notes', key: judgments[0], value });
    assert.deepEqual(await result('kvs.get', { namespace: 'notes', key: judgments[0] }), { key: judgments[0], value });
    await result('kvs.set', { namespace: 'notes', key: judgments[0], value: 'later write' });
    assert.equal((await result('kvs.get', { namespace: 'notes', key: judgments[0] })).value, 'later write');
    assert.deepEqual(await result('kvs.delete', { namespace: 'notes', key: '__proto__' }), {
      deleted: true,
      key: '__proto__',
    });
    assert.equal((await rpc('kvs.get', { namespace: 'notes', key: '__proto__' })).error.code, -32000);

    // The store goes with its namespace.
    await result('namespace.create', ['judged', 1]);
    await result('kvs.set', { namespace: 'judged', key: judgments[1], value: { n: 1 } });
    await result('namespace.delete', ['judged']);
    await result('namespace.create', ['judged', 1]);
    assert.deepEqual(await result('kvs.list', { namespace: 'judged' }), { keys: [], namespace: 'judged' });
  });

  test('index.get gives a document with its text, for an id sent as a number too', async () => {
    await result('index.add', [[{ id: 42, text: 'The answer' }], 'notes']);
    assert.deepEqual(await result('index.get', ['note-2', 'notes']), {
      id: 'note-2',
      text: 'The meeting about search quality moved to Friday',
      namespace: 'notes',
    });
    assert.deepEqual(await result('index.get', [42, 'notes']), { id: '42', text: 'The answer', namespace: 'notes' });
    const missing = await rpc('index.get', ['nope', 'notes']);
    assert.deepEqual([missing.error.code, missing.error.message], [-32000, 'Document not found: nope']);
  });

  test('operations are logged with their outcome; reads are not; filters and limit apply', async () => {
    await result('info');
    await result('namespace.list');
    await result('search', ['fox', 5, 'default', false]);
    await rpc('namespace.create', ['bad name', 1]);
    await result('embed', [['x'], 1]);
    const { logs } = await result('logs.get', [{ limit: 100 }]);
    assert.deepEqual(
      logs.map((e) => [e.operation, e.status, e.namespace]),
      [
        ['search', 'completed', 'default'],
        ['create_namespace', 'failed', 'bad name'],
        ['embed', 'completed', 'default'],
      ],
    );
    for (const e of logs) {
      assert.ok(!Number.isNaN(Date.parse(e.timestamp)));
      assert.equal(typeof e.duration_ms, 'number');
      assert.equal(typeof e.message, 'string');
    }
    assert.deepEqual(
      (await result('logs.get', [{ status: 'failed', limit: 100 }])).logs.map((e) => e.operation),
      ['create_namespace'],
    );
    assert.equal((await result('logs.get', [{ limit: 1 }])).logs[0].operation, 'embed');
    assert.deepEqual(await result('logs.clear'), { cleared: 3 });
    assert.deepEqual((await result('logs.get', [{ limit: 100 }])).logs, []);
  });
});

describe('control interface', () => {
  test('calls are recorded with id, method, params and the raw body', async () => {
    await rpc('info', []);
    await rpc('kvs.list', { namespace: 'default' });
    await post('not json');
    const all = daemon.calls();
    assert.deepEqual(
      all.map((c) => c.method),
      ['info', 'kvs.list', undefined],
    );
    assert.equal(all[2].body, 'not json');
    const [kvs] = daemon.calls('kvs.list');
    assert.deepEqual(kvs.params, { namespace: 'default' });
    assert.equal(
      kvs.body,
      JSON.stringify({ jsonrpc: '2.0', id: kvs.id, method: 'kvs.list', params: { namespace: 'default' } }),
    );
    assert.equal(kvs.path, '/rpc');
  });

  test('overrides: result, error, raw HTTP, times, order and the "*" fallback', async () => {
    daemon.override('info', { result: { models_loaded: 'Q9' } }, { times: 1 });
    daemon.override('info', { error: { code: -32000, message: '<b>boom</b>' } }, { times: 1 });
    daemon.override('*', { status: 502, body: 'Bad Gateway' });
    assert.deepEqual((await rpc('info')).result, { models_loaded: 'Q9' });
    assert.deepEqual((await rpc('info')).error, { code: -32000, message: '<b>boom</b>' });
    for (const method of ['info', 'namespace.list']) {
      const raw = await post({ jsonrpc: '2.0', id: 1, method, params: [] });
      assert.deepEqual([raw.status, raw.type, raw.text], [502, 'text/plain', 'Bad Gateway'], method);
    }
    daemon.clearOverrides();
    daemon.override('search', {
      status: 500,
      body: { jsonrpc: '2.0', id: 1, error: { code: 1, message: 'json 500' } },
    });
    const json500 = await post({ jsonrpc: '2.0', id: 1, method: 'search', params: [] });
    assert.deepEqual(
      [json500.status, json500.type, JSON.parse(json500.text).error.message],
      [500, 'application/json', 'json 500'],
    );
    daemon.clearOverrides();
    assert.equal((await rpc('info')).result.models_loaded, 'Q1-Q4');
  });

  test('delays: the whole answer, or only the body after the head', async () => {
    daemon.override('info', { delayMs: 300 }, { times: 1 });
    let t0 = Date.now();
    assert.equal((await rpc('info')).result.model_count, 4);
    assert.ok(Date.now() - t0 >= 280);

    daemon.override('info', { bodyDelayMs: 400, result: 'late' }, { times: 1 });
    t0 = Date.now();
    const res = await fetch(`http://127.0.0.1:${daemon.port}/rpc`, {
      method: 'POST',
      body: '{"jsonrpc":"2.0","id":1,"method":"info"}',
    });
    const headAfter = Date.now() - t0;
    assert.equal((await res.json()).result, 'late');
    assert.ok(headAfter < 300, `head took ${headAfter} ms`);
    assert.ok(Date.now() - t0 >= 380);
  });

  test('a hung request stays open until reset drops it', async () => {
    daemon.override('info', { hang: true });
    const pending = fetch(`http://127.0.0.1:${daemon.port}/rpc`, {
      method: 'POST',
      body: '{"jsonrpc":"2.0","id":1,"method":"info"}',
    }).then(
      () => 'answered',
      () => 'dropped',
    );
    const early = await Promise.race([pending, new Promise((r) => setTimeout(() => r('still open'), 200))]);
    assert.equal(early, 'still open');
    daemon.reset();
    assert.equal(await pending, 'dropped');
    assert.equal((await rpc('info')).result.model_count, 4);
  });

  test('model() and setModel() read and replace parts; reset brings the seed back', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    daemon.setModel({ namespaces: [{ name: hostile, quality: 4, docs: [], kv: {} }], info: { models_loaded: 'Q1' } });
    assert.deepEqual(
      (await result('namespace.list')).namespaces.map((n) => n.name),
      [hostile],
    );
    const info = await result('info');
    assert.deepEqual([info.models_loaded, info.model_count], ['Q1', 4]);
    assert.throws(() => daemon.setModel({ namepsaces: [] }), /unknown part "namepsaces"/);
    const copy = daemon.model();
    copy.namespaces.length = 0;
    assert.equal(daemon.model().namespaces.length, 1, 'model() hands out a copy');
    daemon.reset();
    assert.deepEqual(
      daemon.model().namespaces.map((n) => n.name),
      ['default', 'notes'],
    );
  });

  test('stop refuses connections; start listens on the same port again', async () => {
    const port = daemon.port;
    await daemon.stop();
    assert.equal(daemon.running, false);
    await assert.rejects(fetch(`http://127.0.0.1:${port}/health`));
    await daemon.start();
    assert.equal(daemon.port, port);
    assert.equal((await result('info')).model_count, 4);
  });
});
