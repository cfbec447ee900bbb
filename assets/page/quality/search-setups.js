// Searches run by the Compare and Evaluate tabs. A setup is a namespace searched with reranking on
// or off; both tabs send the daemon's `search` exactly as the Search tab does.

// The Top K choices both tabs offer are the Search tab's, the one place they are written, with its
// default; anything else (from an address, say) falls back to that default.
const SETUP_TOP_K_OPTIONS = [...document.getElementById('search-top-k').options].map((option) => ({
  k: Number(option.value),
  isDefault: option.defaultSelected,
}));
const SETUP_TOP_K_DEFAULT = SETUP_TOP_K_OPTIONS.find((option) => option.isDefault).k;

function setupTopK(value) {
  const k = Number.parseInt(value, 10);
  return SETUP_TOP_K_OPTIONS.some((option) => option.k === k) ? k : SETUP_TOP_K_DEFAULT;
}

// Fills a Top K selector with the choices, the default selected.
function fillTopKSelect(select) {
  select.replaceChildren(
    ...SETUP_TOP_K_OPTIONS.map(({ k, isDefault }) => new Option(String(k), String(k), isDefault, isDefault)),
  );
}

// One search, timed from the request until its answer has been read. Resolves { hits, ids, ms }
// with at most topK hits: a daemon that answers with more is cut to what was asked for, so every
// figure stands on the same depth.
async function timedSearch(query, topK, namespace, rerank) {
  const started = performance.now();
  const result = await rpcCall('search', [query, topK, namespace, rerank]);
  // Kept to a tenth of a millisecond, about the resolution a browser gives its timer.
  const ms = Math.round((performance.now() - started) * 10) / 10;
  const answered = result?.hits ?? [];
  if (!Array.isArray(answered)) throw new Error('The answer holds no list of hits');
  const hits = answered.slice(0, topK);
  return { hits, ids: RankingMetrics.hitIds(hits), ms };
}

// The daemon's namespace names, in its order.
async function listNamespaceNames() {
  const namespaces = (await rpcCall('namespace.list'))?.namespaces;
  if (!Array.isArray(namespaces)) throw new Error('the answer holds no namespace list');
  return namespaces.map((entry) => displayText(entry?.name)).filter((name) => name !== '');
}

// The start of a hit's text, for a one-line view of it.
const HIT_TEXT_START_LENGTH = 140;

// Cut by characters, not UTF-16 units, so that no emoji or other astral character is split.
function hitTextStart(text) {
  const characters = Array.from(displayText(text));
  if (characters.length <= HIT_TEXT_START_LENGTH) return characters.join('');
  return `${characters.slice(0, HIT_TEXT_START_LENGTH - 1).join('')}\u2026`;
}

// One hit as a list item: its rank, id and score, then `extra` (nodes: relation words), then the
// start of its text, then the controls features add to every hit (HitActions) for the search that
// found it. Every value goes in as text.
function setupHitItem(hit, rank, extra, search) {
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
  const actions = search ? HitActions.row(hit, search) : null;
  if (actions) item.append(actions);
  return item;
}
