// Which Bootstrap Icons the dashboard names, found by reading its sources; the icon font subset
// (tools/icon-subset.mjs) keeps exactly these glyphs.
//
// What is read: every file under the assets folder, at any depth, that ends in .html, .js, .json
// or .css — the page template, the page's markup and scripts in whatever folders they sit, the
// method reference the API tab draws its icons from, the page's own style sheet and script —
// except the vendored library builds (names containing ".min."), whose text names no icon of the
// page and whose icon style sheet names them all.
//
// What counts as a name:
//   - a literal: "bi-" followed by the icon's name, anywhere in the text (markup, a string, a
//     comment), after a character that cannot be part of a word;
//   - a built name: "bi-", possibly with the start of a name ("bi-arrow-"), that a script goes
//     on with a value: the string ends there and is continued with `+`, or a template literal
//     goes on with `${`. The scan cannot run the script, so it takes every string literal of the
//     same file that completes the start to an icon name: `bi-${style.icon}` with
//     `icon: 'info-circle-fill'` in the same file gives bi-info-circle-fill. A string that merely
//     happens to complete a name adds that glyph too, which costs a few hundred bytes and loses
//     nothing.
//
// Anything the scan cannot account for stops the build instead of leaving a glyph out: a literal
// that is not an icon name (a typo renders as nothing), and a built name that no literal of its
// file completes (its values come from elsewhere; spell the names out where they are chosen).

import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const SOURCE_EXTENSIONS = new Set(['.html', '.js', '.json', '.css']);

// The icon style sheet's rules, `.bi-alarm::before{content:"\f102"}`: name -> code point.
export function iconCodePoints(iconCss) {
  const points = new Map();
  for (const match of iconCss.matchAll(/\.bi-([a-z0-9-]+)::?before\s*\{\s*content:\s*"\\([0-9a-fA-F]+)"/g)) {
    points.set(match[1], Number.parseInt(match[2], 16));
  }
  return points;
}

// The icon style sheet cut down to the icons `names` (without "bi-"): its leading licence comment,
// the rules that are no one icon's (the base rule that sets the icon font on `.bi` and every bi-*
// class), and the `.bi-NAME::before{content:...}` rules of the names, all in the sheet's order. Its
// @font-face is left out: the page's own style sheet declares the face, the cut-down font. Throws
// on a name the sheet has no rule for and on anything the sheet holds other than plain rules, a
// @font-face and comments, rather than guess what such a sheet needs.
export function iconStyleSheet(iconCss, names) {
  const licence = /^\s*\/\*![\s\S]*?\*\//.exec(iconCss)?.[0] ?? '';
  const body = iconCss.slice(licence.length).replace(/\/\*[\s\S]*?\*\//g, '');
  const wanted = new Set(names);
  const rules = [];
  const RULE = /\s*([^{}]+?)\s*\{([^{}]*)\}\s*/y;
  let read = 0; // how far the rules reach; a failed sticky match starts over at 0
  for (let match; (match = RULE.exec(body)); read = RULE.lastIndex) {
    const [rule, selector] = [match[0].trim(), match[1]];
    if (selector.startsWith('@')) {
      if (selector !== '@font-face') throw new Error(`the icon style sheet holds ${selector}, which is not expected`);
      continue;
    }
    const icon = /^\.bi-([a-z0-9-]+)::?before$/.exec(selector)?.[1];
    if (icon === undefined) rules.push(rule);
    else if (wanted.delete(icon)) rules.push(rule);
  }
  if (body.slice(read).trim() !== '') {
    throw new Error(`the icon style sheet cannot be read from: ${body.slice(read, read + 60).trim()}`);
  }
  if (wanted.size > 0) throw new Error(`the icon style sheet has no rule for bi-${[...wanted].join(', bi-')}`);
  return `${licence ? `${licence.trim()}\n` : ''}${rules.join('')}\n`;
}

// The files the scan reads, as paths relative to `assetsDir`, sorted; folders are walked at any depth.
export function iconSourceFiles(assetsDir) {
  const found = [];
  const walk = (relative) => {
    for (const entry of readdirSync(path.join(assetsDir, relative), { withFileTypes: true })) {
      const child = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(child);
      else if (SOURCE_EXTENSIONS.has(path.extname(entry.name)) && !entry.name.includes('.min.')) found.push(child);
    }
  };
  walk('');
  return found.sort();
}

// "bi-" where a word cannot go on before it, then what may be (the start of) a name.
const PREFIX = /(?<![\w-])bi-([a-z0-9-]*)/g;
// What follows a built name's start: the string closes and `+` continues it, or `${` does.
const CONTINUED = /^(?:['"`]\s*\+|\$\{)/;
// Plain string literals: no interpolation, no escapes needed for an icon name.
const STRING_LITERAL = /'([a-z0-9-]+)'|"([a-z0-9-]+)"|`([a-z0-9-]+)`/g;

// The icon names one source file uses. `known` maps every icon name to its code point. Returns
// { names, errors }; each error says what the scan could not account for and where.
export function iconNamesIn(text, known, fileName = 'text') {
  const names = new Set();
  const errors = [];
  let literals = null; // the file's string literals, read once a built name needs them
  for (const match of text.matchAll(PREFIX)) {
    const start = match[1];
    const rest = text.slice(match.index + match[0].length);
    const line = text.slice(0, match.index).split('\n').length;
    if (CONTINUED.test(rest)) {
      literals ??= [...text.matchAll(STRING_LITERAL)].map((m) => m[1] ?? m[2] ?? m[3]);
      const completed = literals.map((literal) => start + literal).filter((name) => known.has(name));
      if (completed.length === 0) {
        errors.push(
          `${fileName}:${line}: builds an icon name from "bi-${start}", but no string of this file completes it`,
        );
      }
      completed.forEach((name) => names.add(name));
    } else if (known.has(start)) {
      names.add(start);
    } else {
      errors.push(`${fileName}:${line}: "bi-${start}" is not a Bootstrap Icons name`);
    }
  }
  return { names, errors };
}

// Every icon name the sources under `assetsDir` use, sorted, with the scan's errors.
export function pageIconNames(assetsDir, known) {
  const names = new Set();
  const errors = [];
  for (const file of iconSourceFiles(assetsDir)) {
    const found = iconNamesIn(readFileSync(path.join(assetsDir, file), 'utf8'), known, file);
    found.names.forEach((name) => names.add(name));
    errors.push(...found.errors);
  }
  return { names: [...names].sort(), errors };
}
