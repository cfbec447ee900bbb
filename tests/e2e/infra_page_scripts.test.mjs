// The page as served holds its scripts the way the build cut them down: each block of
// assets/page/manifest.json is one inline script that runs the very program of its sources,
// joined in the manifest's order (plus the line that hands a view to PageViews), and no inline
// script of the page carries a comment or an indented line.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import { inlineScripts } from '../../tools/site-headers.mjs';
import { pageBlocks, pageFileUrl } from '../../tools/page-manifest.mjs';
import { parseScript, syntaxOf } from '../page/syntax-tree.mjs';
import { withStack } from './lib/stack.mjs';

const stack = withStack({ prefix: '/embedder' });

describe('the served page’s scripts', () => {
  test('are the manifest’s blocks, each the program of its sources without comments or layout', async () => {
    const response = await fetch(stack.url);
    assert.equal(response.status, 200);
    const served = inlineScripts(await response.text());
    for (const script of served) {
      assert.deepEqual(parseScript(script).comments, [], script.slice(0, 200));
      assert.doesNotMatch(script, /\n[ \t]/, `an indented line in ${script.slice(0, 200)}`);
    }

    // The blocks' scripts come last, after the template's own (the head's few lines).
    const blocks = pageBlocks.filter((block) => block.scripts?.length);
    assert.ok(served.length > blocks.length, `${served.length} inline scripts for ${blocks.length} blocks`);
    const blockScripts = served.slice(served.length - blocks.length);
    let sourceChars = 0;
    blocks.forEach((block, i) => {
      const sources = block.scripts.map((name) => fs.readFileSync(pageFileUrl(name), 'utf8')).join('');
      sourceChars += sources.length;
      const expected = syntaxOf(sources).body;
      const actual = syntaxOf(blockScripts[i]).body;
      const label = block.scripts.join(' + ');
      assert.deepEqual(actual.slice(0, expected.length), expected, label);
      // A view's block ends with one more statement, PageViews.declare(route, view).
      assert.equal(actual.length - expected.length, block.view ? 1 : 0, label);
    });
    const servedChars = blockScripts.reduce((sum, script) => sum + script.length, 0);
    assert.ok(servedChars < sourceChars * 0.75, `${servedChars} characters served for ${sourceChars} of sources`);
  });
});
