// API Docs tab: the "Try it" console of each method card. It edits the request's params (prefilled
// with the card's example, the example's "default" namespace replaced by the current one), checks
// them, and sends them through rpcCall like every other call of the page. Methods that change or
// delete data ask once, inside the card, before their first call. The last params sent per method
// are kept in session storage for the rest of the session. Inlined with api-docs.js into one
// script.

const API_CONSOLE_STORAGE_KEY = 'velkembedder_console_params';

// Storage may be unavailable (privacy settings, sandboxed frames) or full, or hold something else
// under the key: the console then works without remembering.
function apiConsoleSavedParams() {
  try {
    const saved = JSON.parse(readStorage(API_CONSOLE_STORAGE_KEY, 'sessionStorage') || '{}');
    return saved !== null && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  } catch {
    return {};
  }
}

function apiConsoleSaveParams(methodName, text) {
  const saved = apiConsoleSavedParams();
  saved[methodName] = text;
  writeStorage(API_CONSOLE_STORAGE_KEY, JSON.stringify(saved), 'sessionStorage');
}

// The example params with every string "default" (the example namespace) replaced by `namespace`.
function apiConsoleExampleFor(example, namespace) {
  if (example === 'default') return namespace;
  if (Array.isArray(example)) return example.map((item) => apiConsoleExampleFor(item, namespace));
  if (example !== null && typeof example === 'object') {
    return Object.fromEntries(
      Object.entries(example).map(([key, value]) => [key, apiConsoleExampleFor(value, namespace)]),
    );
  }
  return example;
}

// The editor's text as params: a JSON array or object. Returns { params } or { error }.
function apiConsoleParse(text) {
  let params;
  try {
    params = JSON.parse(text);
  } catch (error) {
    return { error: `Invalid JSON: ${error.message}` };
  }
  if (params === null || typeof params !== 'object') return { error: 'Params must be a JSON array or object.' };
  return { params };
}

function apiConsoleButton(className, text, icon) {
  const button = makeElement('button', className);
  button.type = 'button';
  setButtonLabel(button, text, icon);
  return button;
}

// Adds the "writes" badge and the "Try it" button to a card's header and the (closed) console to
// its body.
function addApiConsole(method, header, body) {
  const slug = method.name.replace(/[^A-Za-z0-9_-]/g, '-');
  const ids = {
    name: `api-method-${slug}`,
    panel: `api-console-${slug}`,
    editor: `api-console-${slug}-params`,
    error: `api-console-${slug}-error`,
  };
  header.querySelector('code').id = ids.name;
  if (method.writes) header.append(makeElement('span', 'badge text-bg-warning ms-2', 'writes'));
  const toggle = apiConsoleButton(
    'btn btn-sm btn-outline-primary py-0 float-end api-console-toggle',
    'Try it',
    'bi-play',
  );
  toggle.setAttribute('aria-expanded', 'false');
  toggle.setAttribute('aria-controls', ids.panel);
  toggle.setAttribute('aria-describedby', ids.name);
  header.append(toggle);

  const panel = makeElement('div', 'api-console border-top mt-2 pt-2 d-none');
  panel.id = ids.panel;
  const label = makeElement('label', 'form-label mb-1', 'Params');
  label.htmlFor = ids.editor;
  const editor = makeElement('textarea', 'form-control form-control-sm font-monospace');
  editor.id = ids.editor;
  editor.rows = 3;
  editor.spellcheck = false;
  editor.setAttribute('aria-describedby', ids.error);
  const error = makeElement('div', 'invalid-feedback');
  error.id = ids.error;
  const actions = makeElement('div', 'd-flex flex-wrap align-items-center gap-2 mt-2');
  const send = apiConsoleButton('btn btn-sm btn-primary', 'Send', 'bi-send');
  const confirm = makeElement('span', 'd-none d-inline-flex flex-wrap align-items-center gap-2');
  const sendAnyway = apiConsoleButton('btn btn-sm btn-danger', 'Send anyway');
  confirm.append(makeElement('span', 'text-body', 'This call changes data on the daemon.'), sendAnyway);
  actions.append(send, confirm);
  const result = makeElement('div', 'api-console-result mt-2');
  result.setAttribute('aria-live', 'polite');
  panel.append(label, editor, error, actions, result);
  body.append(panel);

  const ui = { method, editor, error, send, confirm, sendAnyway, result, confirmed: false };
  toggle.addEventListener('click', () => {
    const opening = panel.classList.contains('d-none');
    panel.classList.toggle('d-none', !opening);
    toggle.setAttribute('aria-expanded', String(opening));
    if (!opening) return;
    apiConsoleFill(ui);
    editor.focus();
  });
  send.addEventListener('click', () => apiConsoleSend(ui, false));
  sendAnyway.addEventListener('click', () => apiConsoleSend(ui, true));
  editor.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    apiConsoleSend(ui, false);
  });
}

// The editor opens with the params last sent for the method in this session, else the example.
function apiConsoleFill(ui) {
  const saved = apiConsoleSavedParams()[ui.method.name];
  ui.editor.value =
    typeof saved === 'string' ? saved : JSON.stringify(apiConsoleExampleFor(ui.method.example, getNamespace()));
  apiConsoleShowParseError(ui, '');
}

function apiConsoleShowParseError(ui, message) {
  ui.error.textContent = message;
  ui.editor.classList.toggle('is-invalid', message !== '');
  ui.editor.setAttribute('aria-invalid', String(message !== ''));
}

async function apiConsoleSend(ui, confirmedNow) {
  if (ui.send.disabled) return;
  const text = ui.editor.value;
  const parsed = apiConsoleParse(text);
  apiConsoleShowParseError(ui, parsed.error ?? '');
  if (parsed.error) return;
  if (confirmedNow) ui.confirmed = true;
  if (ui.method.writes && !ui.confirmed) {
    ui.confirm.classList.remove('d-none');
    ui.sendAnyway.focus();
    return;
  }
  ui.confirm.classList.add('d-none');
  apiConsoleSaveParams(ui.method.name, text);

  ui.send.disabled = true;
  ui.result.replaceChildren(makeElement('div', 'text-body-secondary small', 'Sending...'));
  const started = performance.now();
  try {
    const value = await rpcCall(ui.method.name, parsed.params);
    apiConsoleShowResult(ui, started, value);
    // A write may have created, filled or removed a namespace: the selector shows it at once.
    if (ui.method.writes && typeof loadNamespaces === 'function') loadNamespaces();
  } catch (error) {
    apiConsoleShowError(ui, started, error);
  } finally {
    ui.send.disabled = false;
  }
}

function apiConsoleElapsed(started) {
  return `${(performance.now() - started).toFixed(0)} ms`;
}

function apiConsoleShowResult(ui, started, value) {
  const time = makeElement('div', 'api-console-time small mb-1', `Answered in ${apiConsoleElapsed(started)}`);
  const json = value === undefined ? '(no result)' : JSON.stringify(value, null, 2);
  const output = makeElement('pre', 'api-console-output border rounded p-2 mb-0 small', json);
  // Long results scroll; the block takes the focus so a keyboard can scroll it too.
  output.tabIndex = 0;
  output.setAttribute('aria-label', `Result of ${ui.method.name}`);
  ui.result.replaceChildren(time, output);
}

function apiConsoleShowError(ui, started, error) {
  const time = makeElement('div', 'api-console-time small mb-1', `Failed after ${apiConsoleElapsed(started)}`);
  const message = error instanceof Error ? error.message : String(error);
  const alert = makeElement('div', 'alert alert-danger py-1 px-2 mb-0 small', message);
  alert.setAttribute('role', 'alert');
  ui.result.replaceChildren(time, alert);
}
