// API Docs tab: the history of the calls sent from the consoles (console-history.js keeps its
// shape). "History" shows the last calls, newest first, each with its method, when it was sent, how
// long it took and whether it answered; "Load" opens the method's console with those params
// (nothing is sent), "Clear history" forgets them. The list lives in local storage through the
// page's guarded storage functions, so without storage the console works and remembers nothing.
// Every stored value is shown as text. The console, which runs after this script, connects its
// list of methods and its "Load" through ApiHistory.connect.

const ApiHistory = (function () {
  const STORAGE_KEY = 'velkembedder_console_history';

  // At most this many characters of the params are shown on an entry's line; "Load" has them all.
  const PARAMS_SHOWN = 120;

  // What the console offers the history: whether a method has a console, and opening one with params.
  let consoles = { isKnownMethod: () => false, load: () => {} };

  function entries() {
    return ConsoleHistory.consoleHistoryParse(readStorage(STORAGE_KEY), (name) => consoles.isKnownMethod(name));
  }

  // Adds one call to the history (newest first) and shows it when the history is open.
  function record(entry) {
    writeStorage(STORAGE_KEY, JSON.stringify(ConsoleHistory.consoleHistoryWith(entries(), entry)));
    if (isOpen()) render();
  }

  function isOpen() {
    return !document.getElementById('api-history').classList.contains('d-none');
  }

  function historyItem(entry, index) {
    const item = makeElement('li', 'api-history-entry d-flex flex-wrap align-items-center gap-2 border-top py-1');
    const summary = makeElement('span', 'd-flex flex-wrap align-items-center gap-2');
    summary.id = `api-history-entry-${index}`;
    const when = makeElement('time', '', new Date(entry.at).toLocaleString());
    when.dateTime = new Date(entry.at).toISOString();
    summary.append(
      makeElement('code', 'text-primary', entry.method),
      makeElement(
        'span',
        entry.ok ? 'badge text-bg-success' : 'badge text-bg-danger',
        entry.ok ? 'answered' : 'failed',
      ),
      when,
      makeElement('span', 'text-body-secondary', `${Math.round(entry.ms)} ms`),
    );
    const shown = entry.params.length > PARAMS_SHOWN ? `${entry.params.slice(0, PARAMS_SHOWN)}…` : entry.params;
    const params = makeElement('code', 'api-history-params text-body text-truncate', shown);
    const load = makeElement('button', 'api-history-load btn btn-sm btn-outline-primary py-0 ms-auto', 'Load');
    load.type = 'button';
    load.setAttribute('aria-describedby', summary.id);
    load.addEventListener('click', () => consoles.load(entry.method, entry.params));
    item.append(summary, params, load);
    return item;
  }

  function render() {
    const shown = entries();
    document.getElementById('api-history-list').replaceChildren(...shown.map(historyItem));
    document.getElementById('api-history-empty').classList.toggle('d-none', shown.length > 0);
  }

  document.getElementById('api-history-toggle').addEventListener('click', (event) => {
    const opening = !isOpen();
    document.getElementById('api-history').classList.toggle('d-none', !opening);
    event.currentTarget.setAttribute('aria-expanded', String(opening));
    if (opening) render();
  });

  document.getElementById('api-history-clear').addEventListener('click', () => {
    removeStorage(STORAGE_KEY);
    render();
  });

  return {
    record,
    connect(offered) {
      consoles = offered;
    },
  };
})();
