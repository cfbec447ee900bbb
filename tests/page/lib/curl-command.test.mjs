// The console's curl command as a POSIX shell reads it: every argument arrives unchanged, whatever
// quotes, $, backticks, backslashes or newlines it holds. A real /bin/sh parses the command, with
// `curl` replaced by a shell function that prints its arguments.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { loadPageScript } from '../page-scripts.mjs';

const get = loadPageScript('lib/curl-command.js');
const shellQuote = get('CurlCommand.shellQuote');
const curlCommand = get('CurlCommand.curlCommand');

// The arguments /bin/sh passes to `curl` when it runs `command`.
function curlArguments(command) {
  const script = `curl() { printf '%s\\0' "$@"; }\n${command}`;
  const out = execFileSync('/bin/sh', ['-c', script], { env: { PATH: process.env.PATH } });
  return out.toString('utf8').split('\0').slice(0, -1);
}

const NASTY = [
  '',
  "it's",
  "''",
  "'\\''",
  '$HOME ${PATH} $(id) `id`',
  'a\nb\r\nc\ttab',
  '"double" \\back\\slash\\',
  '!event *glob ?q [a] ~user #hash ; & | < > ( ) {}',
  'ünïcødé ✓ 😀',
  '-sS --data-raw @file',
];

describe('shellQuote', () => {
  for (const text of NASTY) {
    it(`keeps ${JSON.stringify(text)}`, () => {
      const out = execFileSync('/bin/sh', ['-c', `printf '%s' ${shellQuote(text)}`], {
        env: { PATH: process.env.PATH },
      });
      assert.equal(out.toString('utf8'), text);
    });
  }
});

describe('curlCommand', () => {
  it('is one line that posts the body as JSON to the address', () => {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'kvs.set', params: { key: NASTY.join('|') } });
    const url = "http://127.0.0.1:8080/it's $HOME/rpc";
    const command = curlCommand(url, body);
    assert.ok(!command.includes('\n'), 'one line');
    assert.deepEqual(curlArguments(command), ['-sS', '-H', 'Content-Type: application/json', '--data-raw', body, url]);
  });
});
