// API Docs tab: the "Try it" console of each method card. It edits the request's params (prefilled
// with the card's example, the example's "default" namespace replaced by the current one), checks
// them against the method's schemas (params-check.js), and sends them through rpcCall like every
// other call of the page. Params that do not fit are shown with their faults and sent only on
// "Send as typed": the schemas describe the daemon, they do not bind it. Methods that change or
// delete data ask once, inside the card, before their first call. The last params sent per method
// are kept in session storage for the rest of the session, and every call sent goes into the
// history (history.js). "Copy as curl" puts the call on the clipboard as a shell command.

const ApiConsole = (function () {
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

  // The console of each method by name, for the history's "Load".
  const API_CONSOLES = new Map();

  // At most this many faults are listed under the editor; the rest are counted.
  const API_CONSOLE_PROBLEMS_SHOWN = 10;

  function apiConsoleButton(className, text, icon) {
    const button = makeElement('button', className);
    button.type = 'button';
    setButtonLabel(button, text, icon);
    return button;
  }

  // Adds the "writes" badge and the "Try it" button to a card's header and the (closed) console to
  // its body.
  function addApiConsole(method, header, body, reference) {
    const slug = method.name.replace(/[^A-Za-z0-9_-]/g, '-');
    const ids = {
      name: `api-method-${slug}`,
      panel: `api-console-${slug}`,
      editor: `api-console-${slug}-params`,
      error: `api-console-${slug}-error`,
      curl: `api-console-${slug}-curl`,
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
    const { actions, ...controls } = apiConsoleActions();
    const curl = apiConsoleCurlBox(ids.curl);
    const result = makeElement('div', 'api-console-result mt-2');
    result.setAttribute('aria-live', 'polite');
    panel.append(label, editor, error, actions, curl.box, result);
    body.append(panel);

    const ui = {
      method,
      reference,
      panel,
      toggle,
      editor,
      error,
      curl,
      result,
      ...controls,
      confirmed: false,
      asTyped: false,
    };
    API_CONSOLES.set(method.name, ui);
    apiConsoleBind(ui);
  }

  // The row under the editor: "Send", "Send as typed" (shown when the params do not fit), the
  // confirmation of a write, and "Copy as curl" with the line that says it copied.
  function apiConsoleActions() {
    const actions = makeElement('div', 'd-flex flex-wrap align-items-center gap-2 mt-2');
    const send = apiConsoleButton('btn btn-sm btn-primary', 'Send', 'bi-send');
    const sendAsTyped = apiConsoleButton('btn btn-sm btn-outline-danger d-none', 'Send as typed');
    const confirm = makeElement('span', 'd-none d-inline-flex flex-wrap align-items-center gap-2');
    const sendAnyway = apiConsoleButton('btn btn-sm btn-danger', 'Send anyway');
    confirm.append(makeElement('span', 'text-body', 'This call changes data on the daemon.'), sendAnyway);
    const copyCurl = apiConsoleButton('btn btn-sm btn-outline-secondary ms-auto', 'Copy as curl', 'bi-clipboard');
    const copied = makeElement('span', 'small text-body-secondary');
    copied.setAttribute('role', 'status');
    actions.append(send, sendAsTyped, confirm, copied, copyCurl);
    return { actions, send, sendAsTyped, confirm, sendAnyway, copyCurl, copied };
  }

  function apiConsoleBind(ui) {
    ui.toggle.addEventListener('click', () => {
      const opening = ui.panel.classList.contains('d-none');
      apiConsoleShowPanel(ui, opening);
      if (!opening) return;
      apiConsoleFill(ui);
      ui.editor.focus();
    });
    ui.send.addEventListener('click', () => apiConsoleSend(ui));
    ui.sendAsTyped.addEventListener('click', () => apiConsoleSend(ui, { asTyped: true }));
    ui.sendAnyway.addEventListener('click', () => apiConsoleSend(ui, { confirmed: true }));
    ui.copyCurl.addEventListener('click', () => apiConsoleCopyCurl(ui));
    // "Send as typed" and a copied command cover the text they were made from; an edit is checked
    // again and copied again.
    ui.editor.addEventListener('input', () => {
      ui.asTyped = false;
      ui.copied.textContent = '';
      ui.curl.box.classList.add('d-none');
    });
    ui.editor.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey)) return;
      event.preventDefault();
      apiConsoleSend(ui);
    });
  }

  function apiConsoleShowPanel(ui, shown) {
    ui.panel.classList.toggle('d-none', !shown);
    ui.toggle.setAttribute('aria-expanded', String(shown));
  }

  // The text box that holds the curl command where the clipboard cannot be written.
  function apiConsoleCurlBox(id) {
    const box = makeElement('div', 'mt-2 d-none');
    const label = makeElement(
      'label',
      'form-label small mb-1',
      'The clipboard is not available here. Copy the command:',
    );
    label.htmlFor = id;
    const text = makeElement('textarea', 'form-control form-control-sm font-monospace');
    text.id = id;
    text.rows = 3;
    text.readOnly = true;
    text.spellcheck = false;
    box.append(label, text);
    return { box, text };
  }

  /** Opens the console of `methodName` with `text` in its editor, its card in view; sends nothing. */
  function apiConsoleLoad(methodName, text) {
    const ui = API_CONSOLES.get(methodName);
    if (!ui) return;
    const section = ui.panel.closest('.accordion-collapse');
    if (section && !section.classList.contains('show')) {
      bootstrap.Collapse.getOrCreateInstance(section, { toggle: false }).show();
    }
    apiConsoleShowPanel(ui, true);
    ui.editor.value = text;
    ui.asTyped = false;
    ui.sendAsTyped.classList.add('d-none');
    ui.confirm.classList.add('d-none');
    apiConsoleShowParseError(ui, '');
    ui.editor.focus({ preventScroll: true });
    ui.panel.scrollIntoView({ block: 'nearest' });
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
    apiConsoleMarkInvalid(ui, message !== '');
  }

  function apiConsoleMarkInvalid(ui, invalid) {
    ui.editor.classList.toggle('is-invalid', invalid);
    ui.editor.setAttribute('aria-invalid', String(invalid));
  }

  // The faults of the params as a list under the editor, the first few of them and a count of the
  // rest.
  function apiConsoleShowProblems(ui, problems) {
    if (problems.length === 0) {
      apiConsoleShowParseError(ui, '');
      return;
    }
    const list = makeElement('ul', 'mb-0 ps-3');
    list.append(...problems.slice(0, API_CONSOLE_PROBLEMS_SHOWN).map((problem) => makeElement('li', '', problem)));
    const more = problems.length - API_CONSOLE_PROBLEMS_SHOWN;
    if (more > 0) list.append(makeElement('li', '', `and ${more} more`));
    ui.error.replaceChildren(list);
    apiConsoleMarkInvalid(ui, true);
  }

  // Sends the editor's params. `how.asTyped`: skip the schema check (the user's "Send as typed",
  // kept through the confirmation of a write); `how.confirmed`: the write was confirmed.
  async function apiConsoleSend(ui, how = {}) {
    if (ui.send.disabled) return;
    const text = ui.editor.value;
    const parsed = apiConsoleParse(text);
    if (parsed.error) {
      apiConsoleShowParseError(ui, parsed.error);
      ui.sendAsTyped.classList.add('d-none');
      return;
    }
    if (how.asTyped) ui.asTyped = true;
    if (!ui.asTyped) {
      const problems = ParamsCheck.checkParams(ui.reference, ui.method, parsed.params);
      apiConsoleShowProblems(ui, problems);
      ui.sendAsTyped.classList.toggle('d-none', problems.length === 0);
      if (problems.length > 0) return;
    }
    if (how.confirmed) ui.confirmed = true;
    if (ui.method.writes && !ui.confirmed) {
      ui.confirm.classList.remove('d-none');
      ui.sendAnyway.focus();
      return;
    }
    ui.confirm.classList.add('d-none');
    ui.sendAsTyped.classList.add('d-none');
    ui.asTyped = false;
    apiConsoleSaveParams(ui.method.name, text);

    ui.send.disabled = true;
    ui.result.replaceChildren(makeElement('div', 'text-body-secondary small', 'Sending...'));
    const sentAt = Date.now();
    const started = performance.now();
    let answered = false;
    try {
      const value = await rpcCall(ui.method.name, parsed.params);
      answered = true;
      apiConsoleShowResult(ui, started, value);
      // A write may have created, filled or removed a namespace: the selector shows it at once.
      if (ui.method.writes) loadNamespaces();
    } catch (error) {
      apiConsoleShowError(ui, started, error);
    } finally {
      ui.send.disabled = false;
      const ms = Math.round(performance.now() - started);
      ApiHistory.record({ method: ui.method.name, params: text, at: sentAt, ms, ok: answered });
    }
  }

  // Puts the call the console would send on the clipboard as a curl command, or, where the clipboard
  // cannot be written (no permission, a page not served securely), into a text box to copy by hand.
  // The command carries the id 1: it is a call of its own, outside the page's sequence of ids.
  async function apiConsoleCopyCurl(ui) {
    const parsed = apiConsoleParse(ui.editor.value);
    if (parsed.error) {
      apiConsoleShowParseError(ui, parsed.error);
      return;
    }
    const url = new URL(RPC_PATH, document.baseURI).href;
    const command = CurlCommand.curlCommand(url, rpcRequestBody(1, ui.method.name, parsed.params));
    ui.copied.textContent = '';
    try {
      await navigator.clipboard.writeText(command);
      ui.curl.box.classList.add('d-none');
      ui.copied.textContent = 'Copied to the clipboard.';
    } catch {
      ui.curl.text.value = command;
      ui.curl.box.classList.remove('d-none');
      ui.curl.text.focus();
      ui.curl.text.select();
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

  ApiHistory.connect({ isKnownMethod: (name) => API_CONSOLES.has(name), load: apiConsoleLoad });

  return { add: addApiConsole, load: apiConsoleLoad };
})();
