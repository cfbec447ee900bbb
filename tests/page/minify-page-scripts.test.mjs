// The build's copies of the page's scripts (tools/minify-page-scripts.mjs): without comments and
// white space, and otherwise the very program of the sources — the same syntax tree, every name
// kept — alone and joined as the page joins them into one inline script per block. A build without
// the minifier stops with what to run.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pageBlocks, pageFileUrl } from '../../tools/page-manifest.mjs';
import { minifyPageScript } from '../../tools/minify-page-scripts.mjs';
import { parseScript, syntaxOf } from './syntax-tree.mjs';

const TOOLS = path.resolve(import.meta.dirname, '../../tools');

const commentsOf = (code) => parseScript(code).comments;

describe('one script minified', () => {
  // [what, source, what the output must not hold]
  const cases = [
    [
      'comments and indentation',
      '// Why this is here.\nfunction   answer(first,  second) {\n  /* the sum */\n  return first + second; // done\n}\n',
      ['//', '/*', '  '],
    ],
    [
      'the end of the script element inside a string',
      'const closing = "</script><script>alert(1)";\nconst alsoClosing = `</SCRIPT >`;\n',
      ['</script', '</SCRIPT'],
    ],
    [
      'top-level names the next script uses',
      'const PAGE_STATE = { visits: 0 };\nlet lastRoute;\nclass PanelView { show() { lastRoute = this; } }\n',
      [],
    ],
    [
      'syntax that a careless reprint would rewrite',
      [
        'const shape = { visits, ["computed" + 1]: 2, async *walk() {} };',
        'const hex = 0x10, big = 12n, pattern = /a\\/b[/]c/giu, tagged = String.raw`\\n${hex}`;',
        'label: for (const x of [1, , 3]) { if (x?.y ?? !x) continue label; }',
        'shape.count ||= 1; void (() => ({}))();',
        'class Counter { #n = 0; static total; get n() { return this.#n; } }',
        '"use strict";',
      ].join('\n'),
      [],
    ],
  ];
  for (const [what, source, absent] of cases) {
    it(`keeps the program and drops the layout: ${what}`, async () => {
      const minified = await minifyPageScript(source, 'case.js');
      assert.deepEqual(syntaxOf(minified), syntaxOf(source));
      assert.deepEqual(commentsOf(minified), []);
      assert.ok(minified.length < source.length, minified);
      assert.ok(minified.endsWith('\n'), 'a script ends with a line feed');
      for (const text of absent) assert.ok(!minified.includes(text), `"${text}" left in ${minified}`);
    });
  }

  it('stops on what it cannot put into the page: a syntax error, an end of the script element', async () => {
    const cases = [
      ['const a = 1;\nconst = 2;\n', /^Error: shell\/broken\.js:2:/],
      // A tag reads its template as written, so there "</script" cannot be escaped.
      ['const b = String.raw`</script>`;\n', /^Error: shell\/broken\.js: holds "<\/script"/],
    ];
    for (const [source, message] of cases) {
      await assert.rejects(minifyPageScript(source, 'shell/broken.js'), (error) => message.test(String(error)));
    }
  });
});

describe("the page's scripts minified", () => {
  it('each block joins into the program its sources join into, without comments', async () => {
    const blocks = pageBlocks.filter((block) => block.scripts?.length);
    assert.ok(blocks.length > 10, `${blocks.length} blocks with scripts`);
    let before = 0;
    let after = 0;
    for (const block of blocks) {
      const sources = block.scripts.map((name) => readFileSync(pageFileUrl(name), 'utf8'));
      const minified = await Promise.all(sources.map((source, i) => minifyPageScript(source, block.scripts[i])));
      const joinedSource = sources.join('');
      const joinedMinified = minified.join('');
      const label = block.scripts.join(' + ');
      assert.deepEqual(syntaxOf(joinedMinified), syntaxOf(joinedSource), label);
      assert.deepEqual(commentsOf(joinedMinified), [], label);
      before += joinedSource.length;
      after += joinedMinified.length;
    }
    // Most of a readable source is comments and indentation.
    assert.ok(after < before * 0.75, `${after} of ${before} characters left`);
  });
});

describe('a build without the minifier', () => {
  it('stops and says to run scripts/install-deps', () => {
    // The tool and its manifest reader, copied where no node_modules can be found from.
    const dir = mkdtempSync(path.join(tmpdir(), 'minify-page-scripts-'));
    try {
      mkdirSync(path.join(dir, 'tools'));
      mkdirSync(path.join(dir, 'assets/page'), { recursive: true });
      for (const file of ['minify-page-scripts.mjs', 'page-manifest.mjs']) {
        copyFileSync(path.join(TOOLS, file), path.join(dir, 'tools', file));
      }
      writeFileSync(
        path.join(dir, 'assets/page/manifest.json'),
        JSON.stringify({ slots: [{ name: 'top', blocks: [{ scripts: ['a.js'] }] }] }),
      );
      writeFileSync(path.join(dir, 'assets/page/a.js'), 'const a = 1; // one\n');
      const run = spawnSync(
        process.execPath,
        [path.join(dir, 'tools/minify-page-scripts.mjs'), path.join(dir, 'out'), path.join(dir, 'out.txt')],
        { encoding: 'utf8' },
      );
      assert.equal(run.status, 1, run.stderr);
      assert.match(
        run.stderr,
        /^minify-page-scripts: terser is not installed in node_modules.*run scripts\/install-deps/,
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
