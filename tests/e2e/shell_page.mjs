// Helpers shared by the page-shell browser tests: calling the page's rpcCall from the browser, and
// reading the status dot and the namespace selector.

// Runs rpcCall in the page and reports how it settled: { value } or { error, name }.
export function callRpc(target, method, params, timeout) {
  return target.evaluate(
    ([m, p, t]) =>
      rpcCall(m, p === null ? undefined : p, t === null ? undefined : t).then(
        (value) => ({ value: value === undefined ? '<undefined>' : value }),
        (e) => ({ error: e.message, name: e.name }),
      ),
    [method, params ?? null, timeout ?? null],
  );
}

export async function selectorOptions(target) {
  return target.$$eval('#namespace-select option', (options) =>
    options.map((o) => ({ value: o.value, text: o.textContent, selected: o.selected, disabled: o.disabled })),
  );
}

export async function dotState(target) {
  return target.evaluate(() => {
    const dot = document.getElementById('status-dot');
    return {
      className: dot.getAttribute('class'),
      title: dot.getAttribute('title'),
      label: document.getElementById('status-label').textContent,
      state: window._connectionStatusState,
    };
  });
}

// Waits until the namespace selector has been filled by a finished namespace load.
export async function waitForNamespaces(target) {
  await target.waitForFunction(() => {
    const select = document.getElementById('namespace-select');
    return select.disabled || select.options.length !== 1 || select.options[0].textContent !== 'default';
  });
}
