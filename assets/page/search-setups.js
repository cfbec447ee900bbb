// Searches run by the Compare and Evaluate tabs. A setup is a namespace searched with reranking on
// or off; both tabs send the daemon's `search` exactly as the Search tab does.

// "docs" or "docs + rerank".
function setupName(namespace, rerank) {
  return rerank ? `${namespace} + rerank` : namespace;
}

// The Top K choices both tabs offer; anything else (from an address, say) falls back to 10.
const SETUP_TOP_K_CHOICES = [5, 10, 20, 50];

function setupTopK(value) {
  const k = Number.parseInt(value, 10);
  return SETUP_TOP_K_CHOICES.includes(k) ? k : 10;
}

// One search, timed from the request until its answer has been read. Resolves { hits, ids, ms }.
async function timedSearch(query, topK, namespace, rerank) {
  const started = performance.now();
  const result = await rpcCall('search', [query, topK, namespace, rerank]);
  const ms = performance.now() - started;
  const hits = result?.hits ?? [];
  if (!Array.isArray(hits)) throw new Error('The answer holds no list of hits');
  return { hits, ids: hitIds(hits), ms };
}

// The daemon's namespace names, in its order.
async function listNamespaceNames() {
  const namespaces = (await rpcCall('namespace.list'))?.namespaces;
  if (!Array.isArray(namespaces)) throw new Error('the answer holds no namespace list');
  return namespaces.map((entry) => displayText(entry?.name)).filter((name) => name !== '');
}

// The start of a hit's text, for a one-line view of it.
const HIT_TEXT_START_LENGTH = 140;

function hitTextStart(text) {
  const whole = displayText(text);
  return whole.length > HIT_TEXT_START_LENGTH ? `${whole.slice(0, HIT_TEXT_START_LENGTH - 1)}\u2026` : whole;
}

// One hit as a list item: its rank, id and score, then `extra` (nodes: relation words, relevance
// marks), then the start of its text. Every value goes in as text.
function setupHitItem(hit, rank, extra) {
  const item = makeElement('li', 'list-group-item py-2');
  const head = makeElement('div', 'd-flex flex-wrap align-items-center gap-2');
  head.append(
    makeElement('span', 'badge text-bg-primary', `#${rank}`),
    makeElement('span', 'small fw-bold text-break', displayText(hit?.id)),
    makeElement('span', 'badge text-bg-secondary', fourDecimals(hit?.score)),
    ...extra,
  );
  item.append(head);
  const text = hitTextStart(hit?.text);
  if (text) item.append(makeElement('div', 'small text-muted text-break mt-1', text));
  return item;
}

// An address of the page with its hash replaced, written out in full because relative URLs given
// to the history API resolve against the base element, not the document.
function pageUrlWithHash(hash) {
  return location.href.split('#')[0] + hash;
}
