// Hash router: keeps the active tab and the current namespace in the URL hash ("#/route?ns=name")
// so that reloads, links and back/forward restore them. It is the only reader of the address:
// a view that keeps a query in it ("#/compare?q=...") gets it through PageViews and writes it
// back through showViewAddress; the main script starts from the namespace it names
// (namespaceInAddress).
(function () {
  // Route -> tab button id, read from the tab bar the page is built with (the manifest's tabs).
  const TAB_ROUTES = new Map(
    [...document.querySelectorAll('[data-route][data-bs-toggle="tab"]')].map((button) => [
      button.getAttribute('data-route'),
      button.id,
    ]),
  );
  const DEFAULT_ROUTE = 'search';

  // A namespace value that is not valid percent-encoding is ignored.
  function decodeNamespace(value) {
    try {
      return decodeURIComponent(value);
    } catch {
      console.warn('[Router] Ignoring undecodable namespace in hash:', value);
      return null;
    }
  }

  function parseHash() {
    let rest = location.hash || '';
    if (rest.startsWith('#/')) rest = rest.slice(2);
    const [path, query] = rest.split('?');
    let ns = null;
    if (query !== undefined) {
      for (const pair of query.split('&')) {
        const [name, value] = pair.split('=');
        if (name === 'ns' && value) {
          const decoded = decodeNamespace(value);
          if (decoded !== null) ns = decoded;
        }
      }
    }
    return { route: path || DEFAULT_ROUTE, ns, query: query ?? '' };
  }

  function buildHash(route, ns) {
    let hash = '#/' + route;
    if (ns && ns !== 'default') hash += '?ns=' + encodeURIComponent(ns);
    return hash;
  }

  // The document URL with its hash replaced; written out in full because relative URLs given to
  // the history API resolve against the base element, not the document.
  function urlWithHash(hash) {
    return location.href.split('#')[0] + hash;
  }

  // The namespace the address names, or null; the main script starts from it, before any start-up
  // handler runs.
  window.namespaceInAddress = () => parseHash().ns;

  // Makes a namespace from the URL current, then activates a tab without recording history (the
  // push listener sees the suppression flag): a view reads the namespace as its tab is shown.
  function applyRoute(route, ns) {
    if (ns) setNamespace(ns);
    const buttonId = TAB_ROUTES.get(route) || TAB_ROUTES.get(DEFAULT_ROUTE);
    const button = document.getElementById(buttonId);
    window._routerSuppressPush = true;
    try {
      if (button && !button.classList.contains('active')) {
        bootstrap.Tab.getOrCreateInstance(button).show();
      }
    } finally {
      window._routerSuppressPush = false;
    }
  }

  function pushRoute(route, ns) {
    if (window._routerSuppressPush) return;
    const hash = buildHash(route, ns || getNamespace());
    if (hash !== location.hash) history.pushState(null, '', urlWithHash(hash));
  }

  // Writes a view's own query into the address: a new entry for something the user did, the same
  // entry (`replace`) for what an address asked for.
  function showViewAddress(route, query, replace) {
    const hash = `#/${route}?${query}`;
    if (hash === location.hash) return;
    if (replace) history.replaceState(null, '', urlWithHash(hash));
    else history.pushState(null, '', urlWithHash(hash));
  }
  window.showViewAddress = showViewAddress;

  // Rewrites the current history entry (no new one) so that its hash names `ns`: the namespace
  // changed without the user choosing it in the selector (a create, a delete, a listing that
  // lost it), and the address must not bring the old one back on reload.
  function replaceNamespaceInHash(ns) {
    const named = parseHash().ns;
    if (named === ns || (named === null && ns === 'default')) return;
    history.replaceState(null, '', urlWithHash(buildHash(getActiveRoute(), ns)));
  }
  window.replaceNamespaceInHash = replaceNamespaceInHash;

  function getActiveRoute() {
    const active = document.querySelector('[data-route].nav-link.active');
    return active ? active.getAttribute('data-route') : DEFAULT_ROUTE;
  }

  // Back, forward or a changed location: the tab and namespace follow, and the view gets its query.
  function applyCurrentHash() {
    const { route, ns, query } = parseHash();
    applyRoute(route, ns);
    PageViews.arrive(route, query, 'navigation');
  }

  // Routes sent by the desktop shell: the text before "?" is the route; the rest is ignored.
  function onShellMessage(event) {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== 'object' || data.type !== 'velk:route') return;
    const segment = data.url_segment;
    if (typeof segment !== 'string' || segment === '') return;
    applyRoute(segment.split('?')[0], null);
  }

  document.addEventListener('DOMContentLoaded', () => {
    const parsed = parseHash();
    if (location.hash === '' || location.hash === '#') {
      history.replaceState(null, '', urlWithHash('#/' + DEFAULT_ROUTE));
    }
    applyRoute(parsed.route, parsed.ns);
    PageViews.arrive(parsed.route, parsed.query, 'load');

    document.querySelectorAll('[data-route][data-bs-toggle="tab"]').forEach((button) => {
      button.addEventListener('shown.bs.tab', () => pushRoute(button.getAttribute('data-route')));
    });
    const select = document.getElementById('namespace-select');
    select.addEventListener('change', () => pushRoute(getActiveRoute(), select.value));
    window.addEventListener('popstate', applyCurrentHash);
    window.addEventListener('message', onShellMessage);
  });
})();
