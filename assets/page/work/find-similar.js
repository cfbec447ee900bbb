// ---------------------------------------------------------------------------------------------
// "Find similar" on every listed hit: searches the hit's text in the namespace of the search that
// found it, with that search's reranking and Top K, and lists what it finds without the hit itself.
// A hit that came without its text is read from the index first.
//
// The list opens in a panel right under the list the hit came from (one panel per list, reused by
// each later "Find similar" of that list), so Search, each Compare column and each of Evaluate's
// per-query lists keep their own. "Find similar" on a hit of the panel's own list searches again
// in the same panel rather than nesting panels. Focus moves to the panel's heading; "Close" removes
// the panel and gives focus back to the button that opened it.
// ---------------------------------------------------------------------------------------------

const FindSimilar = (() => {
  let panelCount = 0;
  // The latest run of each panel: an answer that arrives after a newer request is dropped.
  const latestRun = new WeakMap();
  // The button that first opened each panel, for the focus on "Close".
  const opener = new WeakMap();

  function usableText(value) {
    return typeof value === 'string' && value.trim() !== '' ? value : null;
  }

  // The text to search with: the hit's own, else the index's; null when neither holds one.
  async function textOf(hit, namespace) {
    const own = usableText(hit.text);
    if (own) return own;
    const stored = await rpcCall('index.get', [String(hit.id), namespace]);
    return usableText(stored?.text);
  }

  // The panel under the list that holds `button`: the panel itself for a button inside one, else
  // the panel right after the list (an <ol>, or the run of Search's result cards), made there when
  // there is none yet.
  function panelFor(button) {
    const inPanel = button.closest('.similar-panel');
    if (inPanel) return inPanel;
    const item = button.closest('li, .card');
    let anchor = item.tagName === 'LI' ? item.parentElement : item;
    if (anchor === item) {
      while (anchor.nextElementSibling?.classList.contains('card')) anchor = anchor.nextElementSibling;
    }
    if (anchor.nextElementSibling?.classList.contains('similar-panel')) return anchor.nextElementSibling;
    const panel = makeElement('section', 'similar-panel border rounded p-2 mt-2 mb-3');
    panelCount += 1;
    panel.dataset.headingId = `similar-heading-${panelCount}`;
    panel.setAttribute('aria-labelledby', panel.dataset.headingId);
    opener.set(panel, button);
    anchor.after(panel);
    return panel;
  }

  function closePanel(panel) {
    const button = opener.get(panel);
    panel.remove();
    if (button?.isConnected) button.focus();
  }

  // Heading and "Close", then `body`; the heading takes the focus.
  function fillPanel(panel, id, ...body) {
    const head = makeElement('div', 'd-flex align-items-center gap-2 mb-2');
    const heading = makeElement('h6', 'mb-0 text-break flex-grow-1', `Similar to ${id}`);
    heading.id = panel.dataset.headingId;
    heading.tabIndex = -1;
    const close = makeElement('button', 'btn btn-outline-secondary btn-sm', 'Close');
    close.type = 'button';
    close.addEventListener('click', () => closePanel(panel));
    head.append(heading, close);
    panel.replaceChildren(head, ...body);
    return heading;
  }

  function similarList(hits, search) {
    const list = makeElement('ol', 'list-group similar-hits');
    list.append(...hits.map((hit, index) => setupHitItem(hit, index + 1, [], search)));
    return list;
  }

  async function findSimilar(button, hit, search) {
    const id = displayText(hit.id);
    const panel = panelFor(button);
    const run = {};
    latestRun.set(panel, run);
    const status = makeElement('div', 'small text-muted mb-2');
    status.setAttribute('role', 'status');
    status.append(busySpinner('me-2'), `Finding documents similar to ${id}...`);
    fillPanel(panel, id, status).focus();
    const current = () => latestRun.get(panel) === run;
    // A failure or an empty outcome replaces the busy line, still announced as the status.
    const report = (kind, icon, message) => {
      if (current()) status.replaceChildren(alertBox(`alert-${kind} small mb-0 py-2`, icon, message));
    };

    let text;
    try {
      text = await textOf(hit, search.namespace);
    } catch (error) {
      report('danger', 'bi-exclamation-triangle-fill', `Could not read the text of ${id}: ${workErrorMessage(error)}`);
      return;
    }
    if (!current()) return;
    if (text === null) {
      report(
        'warning',
        'bi-exclamation-triangle',
        `${id} has no text to search with: neither its hit nor the index holds one.`,
      );
      return;
    }
    try {
      const { hits } = await timedSearch(text, search.topK, search.namespace, search.rerank);
      if (!current()) return;
      const others = hits.filter((other) => String(other?.id ?? '') !== String(hit.id));
      const where = `in ${setupName(search.namespace, search.rerank)}, top ${search.topK}, ${id} itself left out`;
      if (others.length === 0) {
        status.replaceChildren(`No other documents are similar to ${id} (${where}).`);
        return;
      }
      status.replaceChildren(`${others.length} document(s) similar to ${id} (${where}).`);
      panel.append(
        similarList(others, {
          namespace: search.namespace,
          query: text,
          rerank: search.rerank,
          topK: search.topK,
          list: 'similar',
        }),
      );
    } catch (error) {
      report('danger', 'bi-exclamation-triangle-fill', `Finding similar documents failed: ${workErrorMessage(error)}`);
    }
  }

  // Every hit with an id gets the button; the search it came from says where to look.
  HitActions.add((hit, search) => {
    if (hit?.id === undefined || hit?.id === null || String(hit.id) === '') return null;
    const button = makeElement('button', 'btn btn-outline-secondary btn-sm find-similar');
    button.type = 'button';
    setButtonLabel(button, 'Find similar', 'bi-intersect');
    button.setAttribute('aria-label', `Find similar to ${displayText(hit.id)}`);
    button.addEventListener('click', () => findSimilar(button, hit, search));
    return button;
  });

  return Object.freeze({ findSimilar });
})();
