// KVS tab: shows the key names of the current namespace's key-value store as a tree of
// dot-separated segments ("config.database.host" lies under "config" and "database"), narrowed
// locally by a prefix filter. Only names are listed; values are never fetched.
//
// Tree node: { key, children }. `key` is the full key when the name is itself a key (else null);
// `children` maps the next segments to their nodes. One node can be both a key and a branch
// ("a" beside "a.b"), and a Map keeps names such as "__proto__" ordinary names.
class KVSManager {
  constructor() {
    this.allData = new Map(); // top-level names of the last successful load
    this.filterPrefix = '';
    this.latestLoad = 0; // number of the most recently started load
  }

  init() {
    // The router makes a namespace taken from the URL current before it shows the tab.
    document.querySelectorAll('[data-bs-target="#tab-kvs"]').forEach((button) => {
      button.addEventListener('shown.bs.tab', () => this.loadKVS());
    });
    document.getElementById('kvs-refresh-btn').addEventListener('click', () => this.loadKVS());
    // The namespace selector's own handler makes the new choice current after this one
    // runs, so the load waits a moment to list the newly selected namespace.
    document.getElementById('namespace-select')?.addEventListener('change', () => {
      if (document.getElementById('tab-kvs').classList.contains('active')) {
        setTimeout(() => this.loadKVS(), 100);
      }
    });
    const field = document.getElementById('kvs-prefix-search');
    field.addEventListener('input', () => {
      this.filterPrefix = field.value;
      this.renderTree();
    });
  }

  async loadKVS() {
    const ns = getNamespace();
    // Only the answer to the latest load is shown: an older answer that arrives late may
    // belong to a namespace that is no longer selected.
    const load = ++this.latestLoad;
    KVSManager.showLine(KVSManager.loadingLine());
    try {
      const result = await rpcCall('kvs.list', { namespace: ns });
      if (load !== this.latestLoad) return;
      const keys = result?.keys;
      if (Array.isArray(keys) && keys.length > 0) {
        this.allData = this.buildTree(keys);
        this.renderTree();
      } else {
        this.allData = new Map();
        const line = mutedLine('No data in KVS for namespace "');
        line.append(makeElement('strong', '', ns), '"');
        KVSManager.showLine(line);
      }
    } catch (error) {
      console.error('[KVS] Error loading:', error);
      if (load !== this.latestLoad) return;
      KVSManager.showLine(makeElement('div', 'text-danger small', `Error loading KVS: ${error?.message ?? error}`));
    }
  }

  buildTree(keys) {
    const root = new Map();
    for (const entry of keys) {
      const key = String(entry);
      const segments = key.split('.');
      let level = root;
      segments.forEach((name, index) => {
        let node = level.get(name);
        if (!node) {
          node = { key: null, children: new Map() };
          level.set(name, node);
        }
        if (index === segments.length - 1) node.key = key;
        else level = node.children;
      });
    }
    return root;
  }

  renderTree() {
    if (this.allData.size === 0) {
      KVSManager.showLine(mutedLine('No data in KVS'));
      return;
    }
    const block = makeElement('div', 'kvs-tree small');
    block.style.fontFamily = 'monospace';
    block.style.lineHeight = '1.6';
    if (this.renderLevel(block, this.allData, '', 0) === 0) {
      KVSManager.showLine(mutedLine('No matches'));
      return;
    }
    KVSManager.showLine(block);
  }

  // Appends the lines of one level (names in character-code order, each branch followed by its
  // children) and returns how many lines it appended. A node is shown when its full name begins
  // with the filter; a branch is also shown when something below it is.
  renderLevel(block, level, parentName, depth) {
    let shown = 0;
    for (const name of [...level.keys()].sort()) {
      const node = level.get(name);
      const fullName = depth === 0 ? name : `${parentName}.${name}`;
      const matches = fullName.startsWith(this.filterPrefix);
      if (node.key !== null && matches) {
        block.appendChild(KVSManager.treeLine(depth, true, name));
        shown += 1;
      }
      if (node.children.size > 0) {
        const branchLine = block.appendChild(KVSManager.treeLine(depth, false, name));
        const below = this.renderLevel(block, node.children, fullName, depth + 1);
        if (matches || below > 0) shown += 1 + below;
        else branchLine.remove();
      }
    }
    return shown;
  }

  // One tree line: two non-breaking spaces per level, the icon, a space and the name.
  static treeLine(depth, isKey, name) {
    const line = makeElement('div');
    if (depth > 0) line.append('\u00a0\u00a0'.repeat(depth));
    const icon = isKey ? makeIcon('bi-key-fill', 'text-info') : makeIcon('bi-folder', 'text-warning');
    icon.style.fontSize = '0.75rem';
    const label = isKey ? makeElement('span', 'text-success', name) : makeElement('strong', 'text-warning', name);
    line.append(icon, ' ', label);
    return line;
  }

  static loadingLine() {
    const line = mutedLine('Loading KVS data...', 'text-center');
    line.prepend(makeIcon('bi-hourglass-split'));
    return line;
  }

  static showLine(element) {
    document.getElementById('kvs-content').replaceChildren(element);
  }
}

let kvsManager = null;

document.addEventListener('DOMContentLoaded', () => {
  kvsManager = new KVSManager();
  kvsManager.init();
});
