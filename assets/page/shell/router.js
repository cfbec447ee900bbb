// Hash router: keeps the active tab and the current namespace in the URL hash ("#/route?ns=name")
// so that reloads, links and back/forward restore them. Self-contained; nothing leaks to the page.
(function () {
  const TAB_ROUTES = new Map([
    ['search', 'tab-btn-search'],
    ['embed', 'tab-btn-embed'],
    ['rerank', 'tab-btn-rerank'],
    ['add-docs', 'tab-btn-add-docs'],
    ['compare', 'tab-btn-compare'],
    ['evaluate', 'tab-btn-evaluate'],
    ['kvs', 'tab-btn-kvs'],
    ['docs', 'tab-btn-docs'],
    ['logs', 'tab-btn-logs'],
  ]);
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
    return { route: path || DEFAULT_ROUTE, ns };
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

  // Activates a tab without recording history (the push listener sees the suppression flag),
  // then makes a namespace from the URL current.
  function applyRoute(route, ns) {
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
    if (ns) setNamespace(ns);
  }

  function pushRoute(route, ns) {
    if (window._routerSuppressPush) return;
    const hash = buildHash(route, ns || getNamespace());
    if (hash !== location.hash) history.pushState(null, '', urlWithHash(hash));
  }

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

  function applyCurrentHash() {
    const { route, ns } = parseHash();
    applyRoute(route, ns);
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

    document.querySelectorAll('[data-route][data-bs-toggle="tab"]').forEach((button) => {
      button.addEventListener('shown.bs.tab', () => pushRoute(button.getAttribute('data-route')));
    });
    const select = document.getElementById('namespace-select');
    select.addEventListener('change', () => pushRoute(getActiveRoute(), select.value));
    window.addEventListener('popstate', applyCurrentHash);
    window.addEventListener('message', onShellMessage);
  });
})();
