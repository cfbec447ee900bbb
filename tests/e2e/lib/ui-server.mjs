// The UI server binary on a private socket directory and HOME, so stacks never share a socket
// or log files.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './nginx.mjs';
import { stopProcess, waitForListener } from './processes.mjs';

/** The binary under test: $VELK_UI_BINARY, else the release build. */
export function uiBinary() {
  return process.env.VELK_UI_BINARY || path.join(REPO_ROOT, 'build/release/src/host/velk_embedder_ui');
}

/** Where the server puts its socket for a given socket directory. */
export function socketPathFor(socketDir) {
  return path.join(socketDir, 'velk_embedder', 'ui.sock');
}

/**
 * Starts the server with VELK_SOCKET_DIR=socketDir, HOME=homeDir and VELK_EMBEDDERD_PORT=daemonPort
 * (plus `env`, which wins), and waits until its socket accepts connections. Its console output
 * goes to logDir/ui-server.out and .err. Returns { socketPath, process, output(), stop() }.
 */
export async function startUiServer({ binary = uiBinary(), socketDir, homeDir, daemonPort, logDir, env = {} }) {
  if (!fs.existsSync(binary)) {
    throw new Error(`UI server binary not found at ${binary}: build it (make build) or set VELK_UI_BINARY`);
  }
  const outFile = path.join(logDir, 'ui-server.out');
  const errFile = path.join(logDir, 'ui-server.err');
  const out = fs.openSync(outFile, 'w');
  const err = fs.openSync(errFile, 'w');
  const childEnv = { ...process.env };
  // A base path from the caller's shell would change what the page is told; only `env` sets it.
  delete childEnv.VELK_EMBEDDER_UI_BASE_PATH;
  Object.assign(childEnv, { VELK_SOCKET_DIR: socketDir, HOME: homeDir, VELK_EMBEDDERD_PORT: String(daemonPort) }, env);
  const child = spawn(binary, [], { env: childEnv, stdio: ['ignore', out, err] });
  fs.closeSync(out);
  fs.closeSync(err);
  const output = () => ({ stdout: readOr(outFile), stderr: readOr(errFile) });
  const socketPath = socketPathFor(socketDir);
  await waitForListener({ path: socketPath }, {
    child,
    what: 'UI server',
    describe: () => `stdout:\n${output().stdout}\nstderr:\n${output().stderr}`,
  }).catch(async (e) => {
    await stopProcess(child);
    throw e;
  });
  return { socketPath, process: child, output, stop: () => stopProcess(child, { signal: 'SIGTERM', graceMs: 5000 }) };
}

function readOr(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}
