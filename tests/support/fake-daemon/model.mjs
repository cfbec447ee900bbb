import { readFileSync } from 'node:fs';

// The fake daemon's in-memory world: namespaces with their documents and key-value stores, the
// downloadable question-and-answer corpus, the operation log and the server description.
// Everything here is deterministic: the same seed and the same calls always give the same state,
// so tests can assert exact numbers.

export const CORPUS_SIZE = 2000;

/** Embedding width per quality level (1 to 4): the small model's for Q1 and Q2, the base model's for Q3 and Q4. */
export const EMBED_DIM = { 1: 384, 2: 384, 3: 768, 4: 768 };

const SAMPLE_KV = {
  'config.db.host': 'localhost',
  'config.db.port': 5432,
  'config.cache': { ttl_s: 300 },
  'users.alice.email': 'alice@example.com',
  'users.bob.email': 'bob@example.com',
  'feature_flags.rerank': true,
};

/** The state tests start from (and `reset()` returns to). */
export function seedModel() {
  return {
    info: { version: '0.5.0-fake', model_count: 4, models_loaded: 'Q1-Q4', reranker_available: true },
    namespaces: [
      {
        name: 'default',
        quality: 1,
        docs: [
          { id: 'doc-1', text: 'The quick brown fox jumps over the lazy dog' },
          { id: 'doc-2', text: 'Semantic search finds documents by meaning' },
          { id: 'doc-3', text: 'Rust and C++ are systems programming languages' },
        ],
        kv: { ...SAMPLE_KV },
      },
      {
        name: 'notes',
        quality: 2,
        docs: [
          { id: 'note-1', text: 'Buy milk and bread on the way home' },
          { id: 'note-2', text: 'The meeting about search quality moved to Friday' },
        ],
        kv: {},
      },
    ],
    corpus: { downloaded: false, size: CORPUS_SIZE },
    logs: [],
  };
}

/** A richer sample for the local demo: more namespaces and documents, the corpus file as it is. */
export function demoModel() {
  const model = seedModel();
  model.corpus.size = CORPUS_TEXTS;
  const topics = [
    [
      'products',
      3,
      [
        'Noise-cancelling headphones with 30 hour battery',
        'Mechanical keyboard with hot-swap switches',
        'Ultrawide monitor for programming and gaming',
        'Ergonomic mouse with silent clicks',
        'USB-C dock with two display outputs',
      ],
    ],
    [
      'support',
      2,
      [
        'How do I reset my password?',
        'The app crashes when I open settings',
        'Refund requests are processed within five days',
        'Two-factor authentication setup guide',
      ],
    ],
  ];
  for (const [name, quality, texts] of topics) {
    model.namespaces.push({
      name,
      quality,
      docs: texts.map((text, i) => ({ id: `${name}-${i + 1}`, text })),
      kv: { [`${name}.owner`]: 'team@example.com', [`${name}.retention.days`]: 90 },
    });
  }
  return model;
}

// The corpus: true trivia questions with their answers, one "Q: ... A: ..." line each, in a data
// file of their own. Entry i is line i. A corpus set larger than the file (tests size it freely)
// repeats the lines under new ids, so every index still names a distinct document.
const CORPUS_LINES = readFileSync(new URL('./demo-corpus.txt', import.meta.url), 'utf8')
  .split('\n')
  .filter((line) => line.trim() !== '');

/** The number of distinct entries in the corpus file. */
export const CORPUS_TEXTS = CORPUS_LINES.length;

/** Corpus entry `i` (0-based) as the document it becomes when loaded into a namespace. */
export function corpusEntry(i) {
  return { id: `trivia-${i}`, text: CORPUS_LINES[i % CORPUS_TEXTS] };
}

/** FNV-1a hash of a string, used to place the embedding features. */
function hash32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

export function words(text) {
  return (
    String(text)
      .toLowerCase()
      .match(/[\p{L}\p{N}]+/gu) ?? []
  );
}

// Function words: they say little about what a text is about, and counting them would rank
// "Which city is known as ...?" next to every other "Which ... is known as ...?".
const STOP_WORDS = new Set(
  (
    'a an and are as at be by did do does for from had has have he her his how i in into is it its ' +
    'me my of on or q she that the their them they this to us was we were what when where which who ' +
    'whom whose why will with you your'
  ).split(' '),
);

/** The words of a text that carry its meaning, in order. */
export function contentWords(text) {
  return words(text).filter((w) => !STOP_WORDS.has(w));
}

// Weighted features of a text: each content word, and the character trigrams of each word with its
// boundaries marked, so that texts sharing words, or only stems ("learn", "learning"), share
// features. A text of function words only keeps them; one without any word falls back to itself
// as its one feature.
function features(text) {
  const found = [];
  const content = contentWords(text);
  for (const word of content.length > 0 ? content : words(text)) {
    found.push([`w:${word}`, 1]);
    const marked = `<${word}>`;
    for (let i = 0; i + 3 <= marked.length; i++) found.push([`g:${marked.slice(i, i + 3)}`, 0.5]);
  }
  return found.length > 0 ? found : [[`t:${text}`, 1]];
}

/**
 * A unit-length embedding by feature hashing: every feature adds its weight, with a sign taken
 * from its hash, to one component chosen by its hash. Texts that share features get vectors with
 * a higher cosine; the same text always gets the same vector.
 */
export function hashedEmbedding(text, dim) {
  const values = new Array(dim).fill(0);
  for (const [feature, weight] of features(text)) {
    const h = hash32(feature);
    values[h % dim] += (h & 0x80000000 ? -1 : 1) * weight;
  }
  const norm = Math.hypot(...values) || 1;
  return values.map((v) => Math.round((v / norm) * 1e6) / 1e6);
}

export function cosine(a, b) {
  let dot = 0;
  for (let i = 0; i < a.length; i++) dot += a[i] * b[i];
  return dot;
}

/** Storage a namespace would take on disk: text bytes plus 4 bytes per vector component. */
export function storageMb(ns) {
  const dim = EMBED_DIM[ns.quality] ?? EMBED_DIM[1];
  let bytes = 0;
  for (const d of ns.docs) bytes += Buffer.byteLength(String(d.text ?? '')) + dim * 4;
  return Math.round((bytes / (1024 * 1024)) * 100) / 100;
}

/** Corpus database size reported once downloaded (a toy figure proportional to the entries). */
export function corpusSizeMb(size) {
  return Math.round(size * 0.3 * 100) / 100;
}
