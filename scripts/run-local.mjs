// The local stack of `make run` (started through scripts/run-local): the UI server on its default
// socket, the demo daemon on 127.0.0.1:8092 unless a daemon already answers there, and nginx on
// 127.0.0.1:${PORT:-8080} mounting the dashboard at /embedder/. Prints the URL; Ctrl-C (or
// SIGTERM) stops all three, and the server removes its socket as it exits. nginx keeps its
// configuration and logs in .run/nginx-<port>/ for a look afterwards.

import fs from 'node:fs';
import path from 'node:path';
import { FakeDaemon } from '../tests/support/fake-daemon.mjs';
import { REPO_ROOT, startNginx } from '../tests/e2e/lib/nginx.mjs';
import { canConnect } from '../tests/e2e/lib/processes.mjs';
import { builtSiteFiles, socketPathFor, startUiServer } from '../tests/e2e/lib/ui-server.mjs';

const PREFIX = '/embedder';

function fail(message) {
  console.error(`run-local: ${message}`);
  process.exit(1);
}

function parsePort(name, fallback) {
  const raw = process.env[name] ?? String(fallback);
  const port = Number(raw);
  if (!/^\d+$/.test(raw) || port < 1 || port > 65535) fail(`${name}=${raw} is not a port number (1-65535)`);
  return port;
}

async function main() {
  const binary = process.argv[2];
  if (!binary) fail('usage: scripts/run-local <path to velk_embedder_ui>');
  if (!fs.existsSync(binary)) fail(`no UI server at ${binary}; build it first (make build)`);
  const port = parsePort('PORT', 8080);
  const daemonPort = parsePort('VELK_EMBEDDERD_PORT', 8092);

  const socketPath = socketPathFor(process.env);
  if (await canConnect({ path: socketPath })) fail(`a UI server already listens on ${socketPath}; stop it first`);
  if (await canConnect({ port, host: '127.0.0.1' }))
    fail(`port ${port} on 127.0.0.1 is taken; choose another with PORT=...`);

  const stops = [];
  let stopping = false;
  const stopAll = async (code) => {
    if (stopping) return;
    stopping = true;
    for (const stop of stops.reverse()) await stop().catch((e) => console.error(`run-local: ${e.message}`));
    process.exit(code);
  };
  // The terminal sends Ctrl-C to every process of the group; each child shuts itself down and
  // this script waits for them before it exits.
  process.on('SIGINT', () => stopAll(0));
  process.on('SIGTERM', () => stopAll(0));

  try {
    if (await canConnect({ port: daemonPort, host: '127.0.0.1' })) {
      console.log(`run-local: using the daemon already listening on 127.0.0.1:${daemonPort}`);
    } else {
      const daemon = new FakeDaemon({ demo: true });
      await daemon.start(daemonPort);
      stops.push(() => daemon.stop());
      console.log(`run-local: demo daemon (sample data) on 127.0.0.1:${daemonPort}`);
    }

    const server = await startUiServer({ binary: path.resolve(binary), daemonPort });
    stops.push(() => server.stop());
    server.process.on('exit', (code, signal) => {
      if (stopping) return;
      // Status 0 is an orderly stop on SIGINT or SIGTERM: Ctrl-C reaches every process of the
      // group, and a child may be gone before this script hears of the signal itself.
      if (code === 0) return stopAll(0);
      console.error(`run-local: the UI server stopped (${signal ?? `status ${code}`}); stopping the rest`);
      stopAll(1);
    });

    // One directory per port: two stacks on one machine never share nginx files.
    const nginxDir = path.join(REPO_ROOT, '.run', `nginx-${port}`);
    fs.rmSync(nginxDir, { recursive: true, force: true });
    fs.mkdirSync(nginxDir, { recursive: true });
    const nginx = await startNginx({
      dir: nginxDir,
      port,
      prefix: PREFIX,
      uiSocket: server.socketPath,
      daemonPort,
      build: builtSiteFiles(path.resolve(binary)),
    });
    stops.push(() => nginx.stop());
    nginx.process.on('exit', (code, signal) => {
      if (stopping) return;
      if (code === 0) return stopAll(0);
      console.error(`run-local: nginx stopped (${signal ?? `status ${code}`}); see ${nginxDir}/error.log`);
      stopAll(1);
    });

    console.log(
      `\n  Dashboard: ${nginx.origin}${PREFIX}/\n\n  UI server socket: ${server.socketPath}\n  nginx files: ${nginxDir}\n  Ctrl-C stops everything.\n`,
    );
  } catch (err) {
    console.error(`run-local: ${err.message}`);
    await stopAll(1);
  }
}

main();
