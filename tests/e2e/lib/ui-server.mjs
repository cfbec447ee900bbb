// The UI server binary as a child process: on a private socket directory and HOME for the tests
// (so stacks never share a socket or log files), or on its default socket for the local demo.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './nginx.mjs';
import { stopProcess, waitForListener } from './processes.mjs';

/** The binary under test: $VELK_UI_BINARY, else the release build. */
export function uiBinary() {
  return process.env.VELK_UI_BINARY || path.join(REPO_ROOT, 'build/release/src/host/velk_embedder_ui');
}

/**
 * The files the same build generated for the nginx site, for build/<preset>/src/host/<binary>:
 * build/<preset>/openrpc.json, build/<preset>/nginx/security-headers.conf and the page's parts.
 */
export function builtSiteFiles(binary = uiBinary()) {
  const buildDir = path.resolve(path.dirname(binary), '../..');
  return {
    openrpcFile: path.join(buildDir, 'openrpc.json'),
    securityHeaders: path.join(buildDir, 'nginx/security-headers.conf'),
    pageDir: path.join(buildDir, 'src/http/generated'),
  };
}

/** The OpenRPC document the same build generated. */
export function builtOpenRpcFile(binary = uiBinary()) {
  return builtSiteFiles(binary).openrpcFile;
}

/** The server's socket for an environment: $VELK_SOCKET_DIR, else $HOME/velk/var/sockets. */
export function socketPathFor(env) {
  const socketDir = env.VELK_SOCKET_DIR ?? (env.HOME ? `${env.HOME}/velk/var/sockets` : null);
  if (socketDir === null) throw new Error('HOME must be set to find the UI server socket');
  return path.join(socketDir, 'velk_embedder', 'ui.sock');
}

/**
 * Starts the server and waits until its socket accepts connections.
 *   socketDir, homeDir  set VELK_SOCKET_DIR and HOME (omit both for the caller's own)
 *   daemonPort          sets VELK_EMBEDDERD_PORT
 *   logDir              console output to logDir/ui-server.out and .err; omitted: inherited
 *   env                 more variables, applied last
 * Returns { socketPath, process, output(), stop() }.
 */
export async function startUiServer({ binary = uiBinary(), socketDir, homeDir, daemonPort, logDir, env = {} }) {
  if (!fs.existsSync(binary)) {
    throw new Error(`UI server binary not found at ${binary}: build it (make build) or set VELK_UI_BINARY`);
  }
  const childEnv = { ...process.env };
  if (socketDir !== undefined) {
    // A base path from the caller's shell would change what the page is told; only `env` sets it.
    delete childEnv.VELK_EMBEDDER_UI_BASE_PATH;
    Object.assign(childEnv, { VELK_SOCKET_DIR: socketDir, HOME: homeDir });
  }
  Object.assign(childEnv, { VELK_EMBEDDERD_PORT: String(daemonPort) }, env);

  const files = logDir ? { out: path.join(logDir, 'ui-server.out'), err: path.join(logDir, 'ui-server.err') } : null;
  const stdio = files ? ['ignore', fs.openSync(files.out, 'w'), fs.openSync(files.err, 'w')] : 'inherit';
  const child = spawn(binary, [], { env: childEnv, stdio });
  if (files) stdio.slice(1).forEach((fd) => fs.closeSync(fd));

  const output = () => ({ stdout: files ? readOr(files.out) : '', stderr: files ? readOr(files.err) : '' });
  const socketPath = socketPathFor(childEnv);
  await waitForListener(
    { path: socketPath },
    {
      child,
      what: 'UI server',
      describe: () => (files ? `stdout:\n${output().stdout}\nstderr:\n${output().stderr}` : ''),
    },
  ).catch(async (e) => {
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
