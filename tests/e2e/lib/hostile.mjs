// Markup that a hostile daemon (or a crafted prefix) might return, and the check that none of it
// ran or became an element of the page.

import assert from 'node:assert/strict';

/** Variants that break out of text, attribute and element contexts; each sets window.__pwned. */
export const HOSTILE_VARIANTS = [
  '<img src=x onerror="window.__pwned=1">',
  '"><svg onload="window.__pwned=1">',
  "'><img src=x onerror='window.__pwned=1'>",
  '</option></select><img src=x onerror=window.__pwned=1>',
  '<script>window.__pwned=1</script>',
];

/** A hostile string; `label` is appended so a test can find where the text landed. */
export function hostileString(label = '', variant = 0) {
  return `${HOSTILE_VARIANTS[variant % HOSTILE_VARIANTS.length]}${label}`;
}

/** Every variant, each followed by `label`. */
export function hostileStrings(label = '') {
  return HOSTILE_VARIANTS.map((v) => `${v}${label}`);
}

/**
 * Fails when any frame of the page ran injected code or holds an element built from injected
 * markup (an event-handler attribute mentioning __pwned, or a script whose code is the payload). Checking the elements too
 * catches injections whose handlers have not fired yet.
 */
export async function assertNotPwned(page) {
  for (const frame of page.frames()) {
    const found = await frame.evaluate(() => ({
      pwned: window.__pwned ?? null,
      elements: [
        ...[...document.querySelectorAll('[onerror],[onload]')].filter((el) => /__pwned/.test(el.outerHTML)),
        // An injected script holds the payload as its code; the page's own scripts may carry the
        // text only inside string literals.
        ...[...document.querySelectorAll('script')].filter((el) => el.textContent.trim().startsWith('window.__pwned')),
      ].map((el) => el.outerHTML.slice(0, 200)),
    }));
    assert.equal(found.pwned, null, `injected code ran in frame ${frame.url()}`);
    assert.deepEqual(found.elements, [], `injected markup became elements in frame ${frame.url()}`);
  }
}

/**
 * A partial daemon model (for stack.daemon.setModel) whose every shown string is hostile markup:
 * namespace names, document ids and texts, key names, log fields and the models text. The
 * "default" namespace stays, so the page has a valid selection; each string carries a label
 * naming where it came from (e.g. "ns-name", "log-message").
 */
export function hostileModel(variant = 0) {
  const h = (label) => hostileString(`[${label}]`, variant);
  return {
    info: { models_loaded: h('models') },
    namespaces: [
      {
        name: 'default',
        quality: 1,
        docs: [{ id: h('doc-id'), text: h('doc-text') }],
        kv: { [`${h('kv-root')}.child`]: 1, [`config.${h('kv-leaf')}`]: 2 },
      },
      { name: h('ns-name'), quality: 2, docs: [], kv: {} },
    ],
    logs: [
      {
        id: 1,
        timestamp: '2026-01-02T03:04:05.000Z',
        status: h('log-status'),
        operation: h('log-operation'),
        namespace: h('log-namespace'),
        message: h('log-message'),
        duration_ms: 12,
      },
    ],
  };
}
