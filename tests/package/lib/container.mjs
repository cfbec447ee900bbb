// A throw-away boot of this machine's own system in a container, for tests that need a real
// systemd as PID 1: systemd-nspawn on an overlay whose lower layer is the host's "/" and whose
// upper layer is a tmpfs, with a network of its own. What the container changes (packages, users,
// files) lives only in the tmpfs; teardown stops the container and unmounts everything it mounted,
// also when the test fails or the test process is interrupted.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const BOOT_LIMIT_MS = 90_000;
const STOP_LIMIT_MS = 20_000;
// nspawn keeps a per-machine mount propagation directory here; it must be writable.
const NSPAWN_RUN_DIR = '/run/systemd/nspawn';
// The commands run inside get a plain environment, not the test runner's.
const INSIDE_ENV = { PATH: '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', LANG: 'C.UTF-8' };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const isMountPoint = (dir) => spawnOk('mountpoint', ['-q', dir]);

function spawnOk(command, args) {
  try {
    execFileSync(command, args, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Why no container can be booted here, or null when it may be tried.
export function containerUnavailable() {
  if (process.getuid?.() !== 0) return 'booting a container needs root';
  if (!spawnOk('sh', ['-c', 'command -v systemd-nspawn']))
    return 'systemd-nspawn is not installed (Debian package systemd-container)';
  return null;
}

// Thrown when the container cannot be booted for lack of privileges: the caller skips.
export class ContainerUnavailable extends Error {}

export class Container {
  #dir; // the tmpfs holding upper, work and root
  #mounted = []; // mount points to unmount, innermost first
  #nspawn = null; // the systemd-nspawn process
  #init = 0; // host PID of the container's systemd
  #unhook = () => {};

  // Boots the container and waits until its system is up ("running" or "degraded").
  static async boot() {
    const container = new Container();
    try {
      await container.#boot();
    } catch (error) {
      container.teardown();
      throw error;
    }
    return container;
  }

  async #boot() {
    // Interrupted runs tear down too; the handlers go at teardown.
    const onSignal = (signal) => {
      this.teardown();
      process.kill(process.pid, signal);
    };
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, onSignal);
    this.#unhook = () => {
      for (const signal of ['SIGINT', 'SIGTERM']) process.off(signal, onSignal);
    };

    fs.mkdirSync(NSPAWN_RUN_DIR, { recursive: true });
    if (!isMountPoint(NSPAWN_RUN_DIR)) this.#mount(['-t', 'tmpfs', 'tmpfs', NSPAWN_RUN_DIR]);
    this.#dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-container-'));
    this.#mount(['-t', 'tmpfs', '-o', 'mode=0755', 'tmpfs', this.#dir]);
    for (const sub of ['upper', 'work', 'root']) fs.mkdirSync(path.join(this.#dir, sub));
    const root = this.path('/');
    this.#mount([
      '-t',
      'overlay',
      'overlay',
      '-o',
      `lowerdir=/,upperdir=${this.#dir}/upper,workdir=${this.#dir}/work`,
      root,
    ]);
    if (!fs.existsSync(this.path('/usr/bin/systemctl'))) {
      throw new ContainerUnavailable("the host's /usr is not on its root file system");
    }

    const logPath = path.join(this.#dir, 'boot.log');
    const log = fs.openSync(logPath, 'w');
    this.#nspawn = spawn(
      'systemd-nspawn',
      [
        `--directory=${root}`,
        '--machine=velk-package-test',
        '--register=no',
        '--keep-unit',
        '--private-network',
        '--link-journal=no',
        '--console=pipe',
        '--system-call-filter=bpf',
        '--boot',
        '--',
        'systemd.firstboot=off',
      ],
      { stdio: ['ignore', log, log], detached: true, env: { ...process.env, SYSTEMD_NSPAWN_UNIFIED_HIERARCHY: '1' } },
    );
    fs.closeSync(log);
    const exited = new Promise((resolve) => this.#nspawn.once('exit', resolve));

    const deadline = Date.now() + BOOT_LIMIT_MS;
    while (!this.#init) {
      const early = await Promise.race([exited, sleep(100).then(() => undefined)]);
      const bootLog = () => fs.readFileSync(logPath, 'utf8');
      if (early !== undefined) {
        const text = bootLog();
        if (/Operation not permitted|Permission denied/.test(text)) throw new ContainerUnavailable(text.trim());
        throw new Error(`systemd-nspawn exited (${early}) before the container's systemd ran:\n${text}`);
      }
      if (Date.now() > deadline) throw new Error(`no container init after ${BOOT_LIMIT_MS} ms:\n${bootLog()}`);
      this.#init = this.#findInit();
    }
    if (fs.readlinkSync(`/proc/${this.#init}/ns/net`) === fs.readlinkSync('/proc/self/ns/net')) {
      throw new Error('the container shares the host network; its tests would change the host');
    }
    // systemctl answers once the container's manager listens on its socket.
    let state;
    do {
      if (state) await sleep(200);
      state = await this.exec(['systemctl', 'is-system-running', '--wait'], {
        check: false,
        timeout: Math.max(1000, deadline - Date.now()),
      });
    } while (!state.stdout.trim() && Date.now() < deadline);
    if (!/^(running|degraded)$/.test(state.stdout.trim())) {
      throw new Error(
        `the container's system did not come up (${state.stdout.trim()} ${state.stderr.trim()}):\n` +
          fs.readFileSync(logPath, 'utf8'),
      );
    }
  }

  // The host PID of the systemd that nspawn started, or 0 while there is none yet.
  #findInit() {
    const pid = this.#nspawn.pid;
    let children = '';
    try {
      children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8');
    } catch {
      return 0;
    }
    for (const child of children.trim().split(/\s+/).filter(Boolean)) {
      try {
        if (fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'systemd') return Number(child);
      } catch {
        // gone already
      }
    }
    return 0;
  }

  #mount(args) {
    try {
      execFileSync('mount', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (error) {
      const reason = `mount ${args.join(' ')}: ${error.stderr}`.trim();
      if (/permission denied|not permitted|must be superuser/i.test(reason)) throw new ContainerUnavailable(reason);
      throw new Error(reason);
    }
    this.#mounted.unshift(args.at(-1));
  }

  // The host path of `inside`, a path in the container's file system.
  path(inside) {
    return path.join(this.#dir, 'root', inside);
  }

  // Runs a command in all of the container's namespaces. With `check` (the default) a non-zero
  // exit status throws; otherwise the status comes back as `code`.
  async exec(args, { check = true, timeout = 60_000 } = {}) {
    const result = await run('nsenter', ['-t', String(this.#init), '-a', ...args], {
      env: INSIDE_ENV,
      timeout,
    }).then(
      ({ stdout, stderr }) => ({ code: 0, stdout, stderr }),
      (error) => ({ code: error.code ?? 1, stdout: error.stdout ?? '', stderr: error.stderr ?? `${error}` }),
    );
    if (check && result.code !== 0) {
      throw new Error(`${args.join(' ')} exited ${result.code}:\n${result.stdout}${result.stderr}`);
    }
    return result;
  }

  // Stops the container (an orderly power-off, then SIGKILL after a while) and unmounts what boot
  // mounted. Synchronous, so that it can run from a signal handler; safe to call twice.
  teardown() {
    this.#unhook();
    const nspawn = this.#nspawn;
    this.#nspawn = null;
    if (nspawn && nspawn.exitCode === null && nspawn.signalCode === null) {
      // SIGTERM makes nspawn ask the container's systemd to power off.
      spawnOk('kill', ['-TERM', String(nspawn.pid)]);
      const deadline = Date.now() + STOP_LIMIT_MS;
      while (Date.now() < deadline && fs.existsSync(`/proc/${nspawn.pid}`) && !isZombie(nspawn.pid)) {
        execFileSync('sleep', ['0.2']);
      }
      // Killing the container's init ends every process in its PID namespace.
      for (const pid of [this.#init, nspawn.pid]) if (pid) spawnOk('kill', ['-KILL', String(pid)]);
    }
    this.#init = 0;
    for (const point of this.#mounted.splice(0)) {
      if (!spawnOk('umount', [point])) spawnOk('umount', ['-l', point]);
    }
    // Not recursive: were an unmount to have failed, nothing below it is touched.
    try {
      if (this.#dir) fs.rmdirSync(this.#dir);
    } catch {
      // Not empty: an unmount failed, and nothing below it is touched.
    }
    this.#dir = null;
  }
}

function isZombie(pid) {
  try {
    return /^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}
