// A classic script's syntax tree as eslint's parser reads it, with everything that only says how
// the text was laid out taken away: positions, tokens, comments and the spelling of literals
// (0x10 and 16, '' and "", a line break in a template and "\n" are the same value). Two scripts
// with equal trees are the same program. The raw text of a tagged template stays: the tag sees it.
import { Linter } from 'eslint';

const LAYOUT_KEYS = new Set(['range', 'loc', 'start', 'end', 'tokens', 'comments', 'parent']);

/** Parses `code` as a classic script: { tree, comments }; throws on a syntax error. */
export function parseScript(code) {
  const linter = new Linter();
  const messages = linter.verify(code, { languageOptions: { ecmaVersion: 'latest', sourceType: 'script' } });
  const fatal = messages.find((message) => message.fatal);
  if (fatal) throw new Error(`line ${fatal.line}:${fatal.column}: ${fatal.message}`);
  const sourceCode = linter.getSourceCode();
  return { tree: sourceCode.ast, comments: sourceCode.getAllComments() };
}

// A copy of `value` without layout; `tagged` says whether it is the quasi of a tagged template.
function withoutLayout(value, tagged = false) {
  if (Array.isArray(value)) return value.map((item) => withoutLayout(item, tagged));
  if (typeof value === 'bigint') return `${value}n`;
  if (value instanceof RegExp) return undefined; // its pattern and flags are in `regex`
  if (value === null || typeof value !== 'object') return value;
  const copy = {};
  for (const [key, child] of Object.entries(value)) {
    if (LAYOUT_KEYS.has(key)) continue;
    if (key === 'raw' && value.type === 'Literal') continue;
    if (value.type === 'TemplateElement' && key === 'value' && !tagged) {
      copy.value = { cooked: child.cooked };
      continue;
    }
    copy[key] = withoutLayout(child, key === 'quasi' || (tagged && key === 'quasis'));
  }
  return copy;
}

/** The layout-free tree of `code`, as plain data that assert.deepEqual compares. */
export function syntaxOf(code) {
  return withoutLayout(parseScript(code).tree);
}
