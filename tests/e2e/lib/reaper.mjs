// Watchdog of one stack, run as a detached child of the test process: when the test process
// goes away without stopping its stack (killed by a time-out, a crash, Ctrl-C), the pipe to this
// process closes, and it stops the stack's processes and removes its directory.
//   node reaper.mjs <directory> <pid>...   (stdin: the pipe from the test process)

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** Starts a watchdog for `pids` and `dir`; returns a function that dismisses it. */
export function startReaper(dir, pids) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), dir, ...pids.map(String)], {
    detached: true,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // Neither the process nor the pipe keeps the test process alive.
  child.unref();
  child.stdin.unref?.();
  child.stdin.on('error', () => {});
  return () => child.kill('SIGKILL');
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function reap(dir, pids) {
  for (const pid of pids) if (alive(pid)) process.kill(pid, 'SIGTERM');
  setTimeout(() => {
    for (const pid of pids) if (alive(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
    process.exit(0);
  }, 2000);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [dir, ...pids] = process.argv.slice(2);
  process.stdin.on('end', () => reap(dir, pids.map(Number)));
  process.stdin.on('error', () => reap(dir, pids.map(Number)));
  process.stdin.resume();
}
