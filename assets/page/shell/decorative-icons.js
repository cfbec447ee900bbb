// Every icon of the page is decoration: it stands beside a text, or inside a control that carries
// its own name (its text, title or aria-label). The icon font draws each glyph from a private-use
// character, which browsers would otherwise take as the control's name, so an icon-only button
// such as "+" or the trash was announced as nothing useful. Icons are hidden from assistive
// technology here, once for the page as delivered and then for every icon a script inserts, so no
// markup or template can forget it.
(function () {
  function hideIcons(root) {
    if (root.matches('i.bi')) root.setAttribute('aria-hidden', 'true');
    root.querySelectorAll('i.bi:not([aria-hidden])').forEach((icon) => icon.setAttribute('aria-hidden', 'true'));
  }

  hideIcons(document.body);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType === Node.ELEMENT_NODE) hideIcons(node);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
})();
