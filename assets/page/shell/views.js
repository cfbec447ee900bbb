// The views added to the tab bar. The manifest declares each one (route, label and icon, pane,
// scripts, object), and the page hands the view's object to PageViews.declare once its scripts
// have run. The object may have:
//   init()                   runs at once, while the page is parsed (its markup is in place);
//   onShow()                 runs each time its tab is shown;
//   onAddress(query, how)    gets the query of an address that names its route ("#/route?query"),
//                            from the router: `how` is 'load' for the address the page was opened
//                            with, 'navigation' for one that arrives while it is open (back,
//                            forward, a location changed by another window).
const PageViews = (function () {
  const views = new Map();

  function declare(route, view) {
    views.set(route, view);
    if (view.init) view.init();
    if (view.onShow) document.getElementById(`tab-btn-${route}`).addEventListener('shown.bs.tab', () => view.onShow());
  }

  function arrive(route, query, how) {
    const view = views.get(route);
    if (view?.onAddress) view.onAddress(query, how);
  }

  return { declare, arrive };
})();
