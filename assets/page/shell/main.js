// Page-global names shared by every script of the dashboard: the daemon's RPC client (its sending
// half, with the base path's prefix, is rpc-send.js in the head), the current namespace and the
// start-up sequence. Escaping and the element builders are in dom.js.

const NAMESPACE_STORAGE_KEY = 'velkembedder_namespace';
// The address's namespace is current from the start, before any start-up handler or tab reads it;
// the router's start-up stores it and shows it in the forms and the selector.
let currentNamespace = namespaceInAddress() || readStorage(NAMESPACE_STORAGE_KEY) || 'default';

// Calls one JSON-RPC method of the daemon through {base}/rpc (sendRpc says what the timeout bounds).
async function rpcCall(method, params = [], timeout = RPC_TIMEOUT_MS) {
  return settleRpc(sendRpc(method, params, timeout), timeout);
}

// What a sent call (sendRpc) comes to: its result, or an Error saying why there is none.
async function settleRpc(call, timeout) {
  try {
    await call.response;
    const responseTime = document.getElementById('response-time');
    if (responseTime) responseTime.textContent = call.ms.toFixed(0) + 'ms';

    const data = await call.answer;
    const rawResponse = document.getElementById('raw-response');
    if (rawResponse) rawResponse.textContent = JSON.stringify(data, null, 2);

    // A body of JSON null or a bare value carries neither member: it resolves with undefined.
    if (data?.error) throw new Error(data.error.message);
    return data?.result;
  } catch (e) {
    if (e?.name === 'AbortError') throw new Error(`Request timed out after ${timeout / 1000}s`);
    throw e;
  }
}

function getNamespace() {
  return currentNamespace;
}

// Makes ns current everywhere: storage, the forms' hidden inputs and the selector (when it lists
// ns). The specified panels pick the namespace up on their next poll; views added on top hear of a
// change from NAMESPACE_CHANGED_EVENT on the document (detail { namespace }), sent once per change.
const NAMESPACE_CHANGED_EVENT = 'namespace-changed';
function setNamespace(ns) {
  const changed = ns !== currentNamespace;
  currentNamespace = ns;
  writeStorage(NAMESPACE_STORAGE_KEY, ns);
  document.querySelectorAll('input[name="namespace"]').forEach((input) => {
    input.value = ns;
  });
  const select = document.getElementById('namespace-select');
  if (select && Array.from(select.options).some((option) => option.value === ns)) {
    select.value = ns;
  }
  // A namespace made current by a create, a delete or a listing that lost it must reach the
  // address too, or a reload brings back the old one.
  if (changed) replaceNamespaceInHash(ns);
  console.log('[Namespace] Set to:', ns);
  if (changed) document.dispatchEvent(new CustomEvent(NAMESPACE_CHANGED_EVENT, { detail: { namespace: ns } }));
}

// A namespace without a count has no documents yet: it reads 0, never "undefined".
function namespaceOptionText(entry) {
  return `${entry.name} [Q${entry.quality || 1}] (${entry.doc_count ?? 0})`;
}

// Replaces the selector's options and enabled state, unless they already read the same: a
// rebuild closes an open drop-down list, so an unchanged list is left alone.
function fillNamespaceSelect(select, options, disabled) {
  const same =
    select.disabled === disabled &&
    select.options.length === options.length &&
    options.every((option, i) => {
      const shown = select.options[i];
      return shown.value === option.value && shown.text === option.text && shown.disabled === option.disabled;
    });
  if (!same) {
    select.replaceChildren(...options);
    select.disabled = disabled;
  }
}

// Refills the selector from the daemon. Never rejects: a failure is shown as the selector's only
// option and the current namespace stays as it was. While the user has the selector in hand (it
// has the focus) nothing is touched; the next run after the focus leaves catches up.
async function loadNamespaces() {
  const select = document.getElementById('namespace-select');
  const inUse = () => select !== null && document.activeElement === select;
  try {
    // The first listing takes the call the head sent while the page was still loading.
    const early = takeEarlyNamespaceList();
    const result = await (early ? settleRpc(early, RPC_TIMEOUT_MS) : rpcCall('namespace.list'));
    const namespaces = result?.namespaces;
    if (!Array.isArray(namespaces)) throw new Error('the answer holds no namespace list');
    if (inUse()) return;

    const current = currentNamespace;
    if (namespaces.length === 0) {
      // Selected as well, since a select whose only option is disabled would show nothing.
      const empty = new Option('(no namespaces)', '', true, true);
      empty.disabled = true;
      fillNamespaceSelect(select, [empty], false);
      return;
    }
    fillNamespaceSelect(
      select,
      namespaces.map((entry) => new Option(namespaceOptionText(entry), entry.name)),
      false,
    );
    const listed = namespaces.some((entry) => entry.name === current);
    setNamespace(listed ? current : namespaces[0].name);
  } catch (e) {
    console.error('[Namespace] Failed to load namespaces:', e);
    if (!select || inUse()) return;
    const unavailable = new Option('Namespaces unavailable: ' + e.message, '', true, true);
    unavailable.disabled = true;
    fillNamespaceSelect(select, [unavailable], true);
  }
}

// Extra rows of the connection popover; also the only thing that shows the models display.
async function loadModelsInfo() {
  try {
    const info = await rpcCall('info', []);
    const modelCount = String(info?.model_count || 4);
    const modelsLoaded = info?.models_loaded ?? 'Q1-Q4';
    document.getElementById('models-display').classList.remove('d-none');
    document.getElementById('models-loaded').textContent = `${modelCount} models (${modelsLoaded})`;
    return [
      { label: 'Models', value: modelCount },
      { label: 'Quality', value: String(modelsLoaded) },
      { label: 'Docs', value: String(info?.index_count ?? 0) },
    ];
  } catch {
    return null;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  // A namespace given in the URL hash is already current and stored at this point: the router's
  // start-up handler runs before this one and applies the hash's namespace through setNamespace.
  // It was current before that too (currentNamespace starts from it), so no view hears of a change.

  loadNamespaces();
  setInterval(loadNamespaces, 10000);

  if (typeof startConnectionStatusPoller === 'function') {
    startConnectionStatusPoller({
      healthUrl: API_URL + '/health',
      pingFn: () => rpcCall('info', []),
      intervalMs: 5000,
      extraInfoFn: loadModelsInfo,
    });
  }

  setNamespace(currentNamespace);

  // Attached after the panels' and the router's change handlers, so those run first.
  const select = document.getElementById('namespace-select');
  select.addEventListener('change', () => setNamespace(select.value));

  document.getElementById('namespace-add-btn').addEventListener('click', showCreateNamespaceModal);
  document.getElementById('namespace-delete-btn').addEventListener('click', requestNamespaceDelete);
});
