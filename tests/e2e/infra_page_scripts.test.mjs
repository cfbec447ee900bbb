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

    // The template's own inline scripts and its slots, in document order: a slot gives one script
    // per block that has scripts, so the served scripts follow the same sequence.
    const template = fs.readFileSync(new URL('../../assets/index.html', import.meta.url), 'utf8');
    const sequence = [...template.matchAll(/<script>|<!-- @slot (\S+) -->/g)].flatMap((m) =>
      m[1] ? pageBlocks.filter((block) => block.slot === m[1] && block.scripts?.length) : ['template'],
    );
    assert.equal(served.length, sequence.length, 'inline scripts served against the template and the manifest');
    const blockScripts = [];
    let sourceChars = 0;
    sequence.forEach((block, i) => {
      if (block === 'template') return;
      blockScripts.push(served[i]);
      const sources = block.scripts.map((name) => fs.readFileSync(pageFileUrl(name), 'utf8')).join('');
      sourceChars += sources.length;
      const expected = syntaxOf(sources).body;
      const actual = syntaxOf(served[i]).body;
      const label = block.scripts.join(' + ');
      assert.deepEqual(actual.slice(0, expected.length), expected, label);
      // A view's block ends with one more statement, PageViews.declare(route, view).
      assert.equal(actual.length - expected.length, block.view ? 1 : 0, label);
    });
    const servedChars = blockScripts.reduce((sum, script) => sum + script.length, 0);
    assert.ok(servedChars < sourceChars * 0.75, `${servedChars} characters served for ${sourceChars} of sources`);
  });
});
