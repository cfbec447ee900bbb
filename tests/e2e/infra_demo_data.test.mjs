// The demo daemon's data on its own: the trivia corpus, the judged query set that goes with it, a
// reranker that reorders by what the query asks, and operation-log messages that agree with the
// answers they describe.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { runMethod } from '../support/fake-daemon/methods.mjs';
import { CORPUS_TEXTS, corpusEntry, demoModel } from '../support/fake-daemon/model.mjs';

const QUERY_SET = new URL('../support/fake-daemon/demo-queries.jsonl', import.meta.url);

// The demo as `make run` starts it, with the corpus downloaded and loaded the way the Load Corpus
// card does it: from the namespace's document count up to the corpus size.
function demoWithCorpus(namespace = 'default') {
  const model = demoModel();
  runMethod(model, 'corpus.download', []);
  const ns = model.namespaces.find((n) => n.name === namespace);
  for (let start = ns.docs.length; start < CORPUS_TEXTS; start += 250)
    runMethod(model, 'corpus.load_batch', [start, 250, CORPUS_TEXTS, namespace]);
  return model;
}

const searchIds = (model, query, rerank, namespace = 'default', topK = 10) =>
  runMethod(model, 'search', [query, topK, namespace, rerank]).hits.map((h) => h.id);

describe('demo corpus', () => {
  test('holds at least 500 distinct question-and-answer pairs, all of which the loader brings in', () => {
    const texts = Array.from({ length: CORPUS_TEXTS }, (_, i) => corpusEntry(i).text);
    assert.ok(CORPUS_TEXTS >= 500, `${CORPUS_TEXTS} pairs`);
    for (const text of texts) assert.match(text, /^Q: [^\n]+\? A: \S[^\n]*$/);
    assert.equal(new Set(texts.map((t) => t.split(' A: ')[0].toLowerCase())).size, CORPUS_TEXTS, 'questions repeat');
    const model = demoWithCorpus('support');
    assert.equal(runMethod(model, 'corpus.stats', []).count, CORPUS_TEXTS);
    assert.equal(model.namespaces.find((n) => n.name === 'support').docs.length, 4 + CORPUS_TEXTS - 4);
  });

  test('"Which planet is known as the red planet?" finds the pair about Mars first, reranked or not', () => {
    for (const namespace of ['default', 'products']) {
      const model = demoWithCorpus(namespace);
      for (const rerank of [false, true]) {
        const [first] = runMethod(model, 'search', [
          'Which planet is known as the red planet?',
          10,
          namespace,
          rerank,
        ]).hits;
        assert.match(first.text, /Red Planet\? A: Mars$/, `${namespace}, rerank ${rerank}`);
      }
    }
  });

  test('a first search of the three starting documents finds the one it names, and nothing for the unrelated', () => {
    const model = demoModel();
    for (const [query, expected] of [
      ['What is semantic search?', ['doc-2']],
      ['How do I find documents by meaning?', ['doc-2']],
      ['programming languages', ['doc-3']],
      ['the lazy dog', ['doc-1']],
      ['Which planet is known as the red planet?', []],
      ['machine learning', []],
    ]) {
      for (const rerank of [false, true])
        assert.deepEqual(searchIds(model, query, rerank).slice(0, 1), expected, `${query}, rerank ${rerank}`);
    }
  });
});

describe('demo reranker', () => {
  const docs = [
    { id: 'who', text: 'Q: Who first walked on the Moon? A: Neil Armstrong' },
    { id: 'when', text: 'Q: In which year did people first walk on the Moon? A: 1969' },
  ];
  const order = (query, rerank) => {
    const model = demoModel();
    runMethod(model, 'index.add', [docs, 'notes']);
    return searchIds(model, query, rerank, 'notes').filter((id) => id === 'who' || id === 'when');
  };

  test('reorders by the kind of answer the question asks for, so the change depends on the query', () => {
    // The plain ranking prefers the text sharing more words; the reranker prefers the answer
    // that is a name for "who" and a year for "when".
    assert.deepEqual(order('who was the first to walk on the moon', false), ['when', 'who']);
    assert.deepEqual(order('who was the first to walk on the moon', true), ['who', 'when']);
    assert.deepEqual(order('when did people first walk on the moon', true), ['when', 'who']);
    const rerank = runMethod(demoModel(), 'rerank', ['who was the first to walk on the moon', docs, 10]);
    assert.deepEqual(
      rerank.map((r) => r.id),
      ['who', 'when'],
    );
  });

  test('changes the order of the demo corpus for some judged queries and keeps every score in 0..1', () => {
    const model = demoWithCorpus();
    const queries = readQuerySet().map((q) => q.query);
    const changed = queries.filter((q) => searchIds(model, q, false).join() !== searchIds(model, q, true).join());
    assert.ok(changed.length >= 3 && changed.length < queries.length, `${changed.length} of ${queries.length}`);
    for (const q of queries)
      for (const hit of runMethod(model, 'search', [q, 50, 'default', true]).hits)
        assert.ok(hit.score > 0 && hit.score <= 1, `${q}: ${hit.score}`);
  });

  test('gives the demo every kind of move before and after reranking, with scores that differ', () => {
    // Search's "Show scores before reranking" words each hit "up N", "down N", "same rank" or "not
    // in the top K before reranking"; the demo should show all four on its judged queries.
    const model = demoWithCorpus();
    const kinds = { up: 0, down: 0, same: 0, new: 0 };
    let hits = 0;
    let rescored = 0;
    for (const { query } of readQuerySet()) {
      const plain = runMethod(model, 'search', [query, 10, 'default', false]).hits;
      const before = new Map(plain.map((hit, rank) => [hit.id, { rank, score: hit.score }]));
      runMethod(model, 'search', [query, 10, 'default', true]).hits.forEach((hit, rank) => {
        const was = before.get(hit.id);
        hits += 1;
        if (!was) kinds.new += 1;
        else {
          kinds[was.rank > rank ? 'up' : was.rank < rank ? 'down' : 'same'] += 1;
          if (was.score !== hit.score) rescored += 1;
        }
      });
    }
    for (const [kind, count] of Object.entries(kinds)) assert.ok(count >= 3, `${kind}: ${count}`);
    assert.ok(rescored >= hits * 0.9, `${rescored} of ${hits} hits rescored`);
  });
});

function readQuerySet() {
  return readFileSync(QUERY_SET, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line));
}

describe('judged query set', () => {
  test('is a few dozen queries whose relevant ids name corpus pairs the default namespace loads', () => {
    const set = readQuerySet();
    assert.ok(set.length >= 30, `${set.length} queries`);
    for (const { query, relevant, ...rest } of set) {
      assert.deepEqual(rest, {}, query);
      assert.equal(typeof query, 'string');
      assert.ok(Array.isArray(relevant) && relevant.length > 0, query);
      for (const id of relevant) {
        const index = Number(/^trivia-(\d+)$/.exec(id)?.[1]);
        // The default namespace's three starting documents stand where entries 0-2 would load.
        assert.ok(index >= 3 && index < CORPUS_TEXTS, `${query}: ${id}`);
      }
    }
  });

  test('its relevant pairs are found: recall at 10 of the plain search is at least 0.9', () => {
    const model = demoWithCorpus();
    const set = readQuerySet();
    let recall = 0;
    for (const { query, relevant } of set) {
      const hits = searchIds(model, query, false);
      recall += relevant.filter((id) => hits.includes(id)).length / relevant.length;
    }
    assert.ok(recall / set.length >= 0.9, `recall ${recall / set.length}`);
  });
});

describe('demo operation log', () => {
  test('each message states what the answer holds', () => {
    const model = demoWithCorpus();
    const lastMessage = () => runMethod(model, 'logs.get', [{ limit: 1 }]).logs[0].message;
    const docs = [
      { id: 'a', text: 'red planet' },
      { id: 'b', text: 'blue whale' },
      { id: 'c', text: 'green tea' },
    ];
    const cases = [
      ['search', ['Who wrote the novel?', 10, 'default', true], () => '10 hit(s) for "Who wrote the novel?"', 10],
      ['search', ['planet', 3, 'default', false], () => '3 hit(s) for "planet"', 3],
      ['search', ['zzzz qqqq', 10, 'default', true], () => '0 hit(s) for "zzzz qqqq"', 0],
      ['rerank', ['planet', docs, 2], (r) => `Reranked 3 document(s), returned ${r.length}`, 2],
      ['embed', [['a', 'b'], 1], (r) => `Embedded ${r.embeddings.length} text(s) at Q1`, 2],
      ['index.add', [docs, 'notes'], (r) => `Added ${r.added} document(s)`, 3],
    ];
    for (const [method, params, message, count] of cases) {
      const result = runMethod(model, method, params);
      const size = result.hits?.length ?? result.embeddings?.length ?? result.added ?? result.length;
      assert.equal(size, count, `${method} ${JSON.stringify(params)}`);
      assert.equal(lastMessage(), message(result), `${method} ${JSON.stringify(params)}`);
    }
  });
});
