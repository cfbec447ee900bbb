// How the fake daemon ranks documents for a query: a first stage that blends the cosine of the
// hashed embeddings with the share of the query's content words a text holds, and a reranker that
// reads query and text together, as a cross-encoder would, so that it reorders the first stage's
// hits in a way that depends on the query: word order, and whether the answer is of the kind the
// question asks for.

import { contentWords, cosine, hashedEmbedding, words } from './model.mjs';

// Share of the distinct query content words found in the text, 0..1; a query made only of
// function words counts all its words.
function wordOverlap(query, text) {
  const content = contentWords(query);
  const q = [...new Set(content.length > 0 ? content : words(query))];
  if (q.length === 0) return 0;
  const t = new Set(words(text));
  return q.filter((w) => t.has(w)).length / q.length;
}

// Share of the query's adjacent content-word pairs that stand next to each other in the text too.
function pairOverlap(query, text) {
  const pairs = (list) => list.slice(1).map((w, i) => `${list[i]} ${w}`);
  const q = new Set(pairs(contentWords(query)));
  if (q.size === 0) return 0;
  const t = new Set(pairs(contentWords(text)));
  return [...q].filter((p) => t.has(p)).length / q.size;
}

// The kinds of answer a question asks for, each with a test of the answer part of a text
// ("Q: ... A: answer", or the whole text when it has no such part).
const ANSWER_KINDS = [
  { asks: /^(in )?(what|which) year\b|^when\b/, fits: (a) => /\b\d{3,4}\b/.test(a) },
  {
    asks: /^how (many|much|long|far|old|often)\b/,
    fits: (a) =>
      /\d|\b(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fourteen|twenty|hundred|thousand|million|every)\b/i.test(
        a,
      ),
  },
  { asks: /^who\b/, fits: (a) => /^(the )?\p{Lu}\p{L}+(\s|$)/u.test(a.trim()) },
];

function answerPart(text) {
  const at = text.lastIndexOf(' A: ');
  return at >= 0 ? text.slice(at + 4) : text;
}

// 1 when the text's answer is of the kind the question asks for, 0 when it is not, and 0.5 when
// the question asks for no kind the reranker knows.
function answerFit(query, text) {
  const q = String(query).toLowerCase().trim();
  const kind = ANSWER_KINDS.find((k) => k.asks.test(q));
  if (!kind) return 0.5;
  return kind.fits(answerPart(String(text))) ? 1 : 0;
}

function round4(x) {
  return Math.round(x * 10000) / 10000;
}

/**
 * Relevance of a text to a query in 0..1. The first stage blends the cosine of their embeddings at
 * `dim` half and half with the share of query content words the text holds. With `rerank` that
 * score is scaled up or down (by 0.6 to 1.25) by the share of query word pairs the text keeps in
 * order and by whether its answer is of the kind asked for, so reranking moves hits by what the
 * query asks, and a text the first stage barely matched stays barely matched.
 */
export function relevance(query, text, dim, rerank = false) {
  const similarity = Math.max(0, cosine(hashedEmbedding(query, dim), hashedEmbedding(text, dim)));
  const base = Math.min(1, 0.5 * similarity + 0.5 * wordOverlap(query, text));
  if (!rerank || base === 0) return round4(base);
  const factor = 0.85 + 0.15 * pairOverlap(query, text) + 0.5 * (answerFit(query, text) - 0.5);
  return round4(Math.min(1, base * factor));
}
