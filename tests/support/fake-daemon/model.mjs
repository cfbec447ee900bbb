// The fake daemon's in-memory world: namespaces with their documents and key-value stores, the
// downloadable question-and-answer corpus, the operation log and the server description.
// Everything here is deterministic: the same seed and the same calls always give the same state,
// so tests can assert exact numbers.

export const CORPUS_SIZE = 2000;

/** Embedding width per quality level (1 to 4). */
export const EMBED_DIM = { 1: 384, 2: 768, 3: 1024, 4: 1536 };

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

/** A richer sample for the local demo: more namespaces and documents, a short history. */
export function demoModel() {
  const model = seedModel();
  const topics = [
    ['products', 3, ['Noise-cancelling headphones with 30 hour battery', 'Mechanical keyboard with hot-swap switches',
      'Ultrawide monitor for programming and gaming', 'Ergonomic mouse with silent clicks',
      'USB-C dock with two display outputs']],
    ['support', 2, ['How do I reset my password?', 'The app crashes when I open settings',
      'Refund requests are processed within five days', 'Two-factor authentication setup guide']],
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

// Word tables for the generated corpus; index arithmetic makes every entry distinct and repeatable.
const SUBJECTS = ['river', 'mountain', 'painter', 'composer', 'planet', 'novel', 'city', 'island', 'scientist', 'empire'];
const QUESTIONS = ['Which {s} is the longest in its region?', 'Who created the famous {s} known as number {n}?',
  'In which year was {s} {n} first recorded?', 'What is the name of {s} {n}?', 'Where is {s} {n} located?'];
const ANSWERS = ['Aurelia', 'Borealis', 'Castellan', 'Dunmore', 'Everglade', 'Fenwick', 'Galloway', 'Harrow'];

/** Corpus entry `i` (0-based) as the document it becomes when loaded into a namespace. */
export function corpusEntry(i) {
  const subject = SUBJECTS[i % SUBJECTS.length];
  const question = QUESTIONS[i % QUESTIONS.length].replace('{s}', subject).replace('{n}', String(i + 1));
  const answer = `${ANSWERS[(i * 7) % ANSWERS.length]} ${1000 + ((i * 37) % 1000)}`;
  return { id: `trivia-${i}`, text: `Q: ${question} A: ${answer}` };
}

/** FNV-1a hash of a string, used to seed the toy embeddings. */
function hash32(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

/** A unit-length pseudo-random vector that depends only on the text and the width. */
export function toyEmbedding(text, dim) {
  let state = hash32(text) || 1;
  const values = new Array(dim);
  let norm = 0;
  for (let i = 0; i < dim; i++) {
    // xorshift32: cheap and repeatable.
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    values[i] = state / 0xffffffff - 0.5;
    norm += values[i] * values[i];
  }
  norm = Math.sqrt(norm) || 1;
  return values.map((v) => Math.round((v / norm) * 1e6) / 1e6);
}

function words(text) {
  return String(text).toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];
}

/**
 * Toy relevance in 0..1: the share of distinct query words found in the text. With `rerank` the
 * score is lifted a little for texts that contain the whole query as a phrase, so reranked and
 * plain results differ in a predictable way.
 */
export function toyScore(query, text, rerank = false) {
  const q = [...new Set(words(query))];
  if (q.length === 0) return 0;
  const t = new Set(words(text));
  const base = q.filter((w) => t.has(w)).length / q.length;
  if (!rerank || base === 0) return round4(base);
  const phrase = String(text).toLowerCase().includes(String(query).toLowerCase().trim());
  return round4(Math.min(1, base * 0.9 + (phrase ? 0.1 : 0.05)));
}

function round4(x) {
  return Math.round(x * 10000) / 10000;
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
