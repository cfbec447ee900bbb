// Browser tests of the API console's "Copy as curl": the command taken from the clipboard, run by a
// real shell against the test's stack, reaches the daemon with the very body the console's own
// call carries, params full of quotes, $, backticks and newlines included; where the clipboard
// cannot be written, the same command waits in a text box.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { withStack } from './lib/stack.mjs';
import { openConsole, openDocs, sendAndWait } from './apidocs_page.mjs';

// A prefix with characters a shell or a URL would take for its own.
const stack = withStack({ prefix: '/ui(&)!*=x' });
const run = promisify(execFile);

const NASTY = "it's \"quoted\" '' '\\'' $HOME ${PATH} $(id) `id` \\n\\\\ line\nbreak\r\n\ttab ünï 😀 <b>&amp;";

// The command as a user pastes it: run by /bin/sh with nothing of the test's environment but PATH
// (no proxy settings).
async function runInShell(command) {
  const { stdout } = await run('/bin/sh', ['-c', command], { env: { PATH: process.env.PATH }, timeout: 20000 });
  return stdout;
}

// The console's own body, with the id the command carries in place of the page's counter.
const withIdOne = (body) => body.replace(/^\{"jsonrpc":"2\.0","id":\d+,/, '{"jsonrpc":"2.0","id":1,');

describe('Copy as curl', () => {
  it('copies a command that sends, through a real shell, what the console sends', async () => {
    const page = await openDocs(stack);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.origin });
    const cases = [
      ['kvs.set', { namespace: 'default', key: NASTY, value: { [NASTY]: [NASTY, 1.5, null, true] } }],
      ['search', [NASTY, 3, 'default', false]],
    ];
    for (const [method, params] of cases) {
      const ui = await openConsole(page, method);
      await ui.editor.fill(JSON.stringify(params, null, 1));
      await ui.copyCurl.click();
      await ui.card.getByRole('status').filter({ hasText: 'Copied to the clipboard.' }).waitFor();
      const command = await page.evaluate(() => navigator.clipboard.readText());
      assert.ok(!command.includes('\n'), 'one line');
      assert.deepEqual(await stack.daemon.calls(method), [], 'copying sends nothing');

      const answer = JSON.parse(await runInShell(command));
      assert.equal(answer.error, undefined, JSON.stringify(answer.error));
      const [byCurl] = await stack.daemon.calls(method);

      // The console's own call, sent after confirming a write.
      await ui.send.click();
      if (method === 'kvs.set') await ui.sendAnyway.click();
      await ui.time.waitFor();
      const [, byConsole] = await stack.daemon.calls(method);
      assert.deepEqual(byConsole.params, params);
      assert.equal(byCurl.body, withIdOne(byConsole.body), `${method}: the same body`);
      assert.equal(byCurl.id, 1);
      assert.equal(byCurl.path, byConsole.path);
    }
  });

  it('shows the command in a text box where the clipboard cannot be written', async () => {
    const page = await openDocs(stack);
    await page.evaluate(() => {
      navigator.clipboard.writeText = () =>
        Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    const ui = await openConsole(page, 'index.count');
    await ui.editor.fill(JSON.stringify([NASTY]));
    await ui.copyCurl.click();
    const box = ui.card.getByLabel('The clipboard is not available here. Copy the command:');
    await box.waitFor();
    assert.ok(
      await box.evaluate(
        (e) => document.activeElement === e && e.selectionStart === 0 && e.selectionEnd === e.value.length,
      ),
    );
    await runInShell(await box.inputValue());
    await sendAndWait(ui);
    const [byCurl, byConsole] = await stack.daemon.calls('index.count');
    assert.equal(byCurl.body, withIdOne(byConsole.body));

    // Params that are not JSON give no command.
    await ui.editor.fill('["unclosed"');
    await ui.copyCurl.click();
    assert.match(await ui.feedback.textContent(), /^Invalid JSON: /);
    assert.deepEqual(page.consoleErrors, []);
  });
});
