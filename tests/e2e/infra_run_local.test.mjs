// `make run`'s script end to end, on a private HOME and free ports: it prints the URL, the page
// and the demo daemon answer through nginx, and one SIGINT (Ctrl-C) stops all three and leaves
// no socket behind.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { REPO_ROOT } from './lib/nginx.mjs';
import { canConnect, freePort } from './lib/processes.mjs';
import { builtOpenRpcFile, uiBinary } from './lib/ui-server.mjs';
import { waitUntil } from './lib/wait.mjs';

test('run-local serves the demo through nginx and Ctrl-C stops everything', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-run-local-'));
  const [port, daemonPort] = [await freePort(), await freePort()];
  const env = { ...process.env, HOME: home, PORT: String(port), VELK_EMBEDDERD_PORT: String(daemonPort) };
  delete env.VELK_SOCKET_DIR;
  // Its own process group, as a terminal would have it, so SIGINT reaches every member.
  const child = spawn(path.join(REPO_ROOT, 'scripts/run-local'), [uiBinary()], {
    env,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const socketPath = path.join(home, 'velk/var/sockets/velk_embedder/ui.sock');
  try {
    const url = `http://127.0.0.1:${port}/embedder/`;
    await waitUntil(() => output.includes(`Dashboard: ${url}`), { what: `the URL in:\n${output}` });
    assert.ok(fs.existsSync(socketPath), 'the server uses its default socket under HOME');

    assert.match(await (await fetch(url)).text(), /<base href="\/embedder\/">/);
    const rpc = await fetch(`${url}rpc`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{"jsonrpc":"2.0","id":1,"method":"namespace.list","params":[]}',
    });
    const names = (await rpc.json()).result.namespaces.map((n) => n.name);
    assert.ok(names.includes('products'), `demo namespaces, got ${names}`);
    const openrpc = await fetch(`${url}openrpc.json`);
    assert.equal(openrpc.status, 200);
    assert.deepEqual(
      await openrpc.json(),
      JSON.parse(fs.readFileSync(builtOpenRpcFile(), 'utf8')),
      'the OpenRPC document of the build',
    );

    process.kill(-child.pid, 'SIGINT');
    assert.deepEqual(await exited, { code: 0, signal: null }, output);
    assert.equal(fs.existsSync(socketPath), false, 'socket removed');
    assert.equal(await canConnect({ port, host: '127.0.0.1' }), false, 'nginx stopped');
    assert.equal(await canConnect({ port: daemonPort, host: '127.0.0.1' }), false, 'demo daemon stopped');
  } finally {
    if (child.exitCode === null && child.signalCode === null) process.kill(-child.pid, 'SIGKILL');
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(path.join(REPO_ROOT, '.run', `nginx-${port}`), { recursive: true, force: true });
  }
});
