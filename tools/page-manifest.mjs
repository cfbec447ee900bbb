// Reads the page's script order (assets/page/manifest.json) for the lint and the tests, the same
// file tools/embed_assets builds the page from.
import fs from 'node:fs';

const PAGE_DIR = new URL('../assets/page/', import.meta.url);

export const manifest = JSON.parse(fs.readFileSync(new URL('manifest.json', PAGE_DIR), 'utf8'));

/** The path of a file named relative to assets/page/. */
export function pageFileUrl(name) {
  return new URL(name, PAGE_DIR);
}

/** The blocks of the page, in order, each with the name of its slot. */
export const pageBlocks = manifest.slots.flatMap((slot) => slot.blocks.map((block) => ({ ...block, slot: slot.name })));

/** Every script file of the page, in the order the page runs them. */
export const pageScripts = pageBlocks.flatMap((block) => block.scripts ?? []);

/** The tabs of the tab bar, in order: { route, label, icon, pane }. */
export const pageTabs = pageBlocks
  .filter((block) => block.tab)
  .map((block) => ({ pane: `tab-${block.tab.route}`, ...block.tab, view: block.view ?? null }));

// A top-level declaration at the start of a line, or an assignment to a property of window: the
// names one classic script gives the others.
const GLOBAL_NAME =
  /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)|\bwindow\.([A-Za-z_$][\w$]*)\s*=[^=]/gm;

/** The page-global names a script defines. */
export function globalsDefinedBy(source) {
  return [...source.matchAll(GLOBAL_NAME)].map((match) => match[1] ?? match[2]);
}
