// Small helpers for the child processes of the local stack: free ports, waiting for a listener,
// and stopping a process politely and then firmly.

import net from 'node:net';
import { once } from 'node:events';

/** A TCP port on 127.0.0.1 that was free a moment ago (the kernel picks it). */
export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Resolves when a connection to `target` ({ port, host } or { path }) is accepted. */
export function canConnect(target) {
  return new Promise((resolve) => {
    const socket = net.connect(target);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/**
 * Polls until `target` accepts connections. Fails early when `child` exits, and after
 * `timeoutMs`; `describe()` supplies the details (such as the process's log) for the error.
 */
export async function waitForListener(target, { child, timeoutMs = 10_000, what, describe = () => '' }) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child && child.exitCode !== null) {
      throw new Error(`${what} exited with status ${child.exitCode} before listening\n${await describe()}`);
    }
    if (child && child.signalCode !== null) {
      throw new Error(`${what} was killed by ${child.signalCode} before listening\n${await describe()}`);
    }
    if (await canConnect(target)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not listen within ${timeoutMs} ms\n${await describe()}`);
}

/** Sends `signal`, waits up to `graceMs` for the exit, then kills. Resolves with the exit info. */
export async function stopProcess(child, { signal = 'SIGTERM', graceMs = 5000 } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return { code: child.exitCode, signal: child.signalCode };
  const exited = once(child, 'exit');
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  const [code, sig] = await exited;
  clearTimeout(timer);
  return { code, signal: sig };
}
