// The sending half of the daemon's RPC client. It runs in the head, ahead of the style sheets and
// scripts, so that the page's first call goes out at once: the namespace list that fills the
// selector, which otherwise could only be asked for after every script had been fetched and run.
// Settling a call (rpcCall, settleRpc) is main.js's.

// Prefix for the daemon's /rpc and the UI server's /health: the base path without its trailing
// "/" (empty when the UI is mounted at the root). It is read from the base element's resolved URL
// rather than from BASE_PATH: both hold the HTML-escaped prefix, but only the element's value is
// unescaped by the browser, so a prefix holding "&", "<", ">" or quotes still reaches the server.
const API_URL = new URL(document.baseURI).pathname.replace(/\/$/, '');

// The daemon's endpoint as the page calls it, and the body of one call. The API console's "Copy as
// curl" builds its command from the same two, so the command sends what the page would.
const RPC_PATH = API_URL + '/rpc';

function rpcRequestBody(id, method, params) {
  return JSON.stringify({ jsonrpc: '2.0', id, method, params });
}

// How long a call waits for the daemon's response head unless its caller says otherwise.
const RPC_TIMEOUT_MS = 60000;

// JSON-RPC id counter, shared by every call of the page and never reset.
let requestId = 1;

// Sends one call: { response, answer, ms }. `response` is fetch's promise for the response head;
// the timeout only bounds the wait for it, and `ms` is filled in when it has come, so that a call
// settled later still shows how long the daemon took. `answer` is the body read as soon as the head
// is in (readRpcAnswer), so that a call settled later finds it ready.
function sendRpc(method, params, timeout) {
  const started = performance.now();
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  const call = { ms: null };
  call.response = fetch(RPC_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: rpcRequestBody(requestId++, method, params),
    signal: controller.signal,
  })
    .finally(() => clearTimeout(timer))
    .then((response) => {
      call.ms = performance.now() - started;
      return response;
    });
  call.answer = call.response.then(readRpcAnswer);
  // Whoever takes the call settles it; until then a failure is not an unhandled rejection.
  call.answer.catch(() => {});
  return call;
}

// The JSON body of a response, read to the end however slowly it comes; an Error for a failed
// response that carries no JSON (a proxy's error page).
async function readRpcAnswer(response) {
  const contentType = response.headers.get('content-type') || '';
  if (!response.ok && !contentType.includes('application/json')) {
    const text = await response.text();
    throw new Error(`Backend unavailable (HTTP ${response.status}): ${text.slice(0, 200)}`);
  }
  return response.json();
}

// The start-up's first namespace listing takes this call (once) instead of sending its own.
let earlyNamespaceList = sendRpc('namespace.list', [], RPC_TIMEOUT_MS);

function takeEarlyNamespaceList() {
  const call = earlyNamespaceList;
  earlyNamespaceList = null;
  return call;
}
