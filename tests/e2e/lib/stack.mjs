/**
 * The local stack for browser tests: nginx (from deploy/nginx/velk-embedder-ui.conf.template) in
 * front of the UI server (on a private socket directory and HOME) and the fake daemon, plus one
 * headless chromium. Everything lives in one temporary directory, so stacks never collide.
 *
 *   import { startStack, withStack } from './lib/stack.mjs';
 *
 *   const stack = await startStack({ prefix: '/embedder', demo: false, env: {} });
 *     prefix   mount prefix, '' (root) or '/a[/b...]' without a trailing '/'; default '/embedder'.
 *              Markup characters < > ( ) = & are allowed, to mount the UI under a hostile prefix.
 *     demo     seed the daemon with the demo sample instead of the test seed (default false)
 *     env      extra environment for the UI server (e.g. { VELK_EMBEDDER_UI_BASE_PATH: '/x' })
 *     binary   UI server binary; default $VELK_UI_BINARY, else build/release/src/host/velk_embedder_ui
 *
 *   stack.url        'http://127.0.0.1:<port>/embedder/'   the page through nginx
 *   stack.origin     'http://127.0.0.1:<port>'
 *   stack.prefix     the mount prefix
 *   stack.shellUrl   origin + '/__shell/harness.html?app=/embedder/'   the desktop-shell harness
 *                    (tests/support/shell-harness.html: the page in an iframe inside
 *                    div.window-shadow; in the harness window: setFocused(bool),
 *                    postTheme(vars, mode), postRoute(segment), postToApp(data), received
 *                    (messages from the app frame), appFrame, appReady (promise); add
 *                    '&focused=0' to start with the window not focused)
 *   stack.socketPath, stack.homeDir, stack.dir (the temporary directory)
 *   stack.serverOutput()   { stdout, stderr } of the UI server so far
 *
 *   const page = await stack.newPage({ viewport? , ...browser context options })
 *     a fresh context and page. page.consoleErrors: console errors and uncaught page errors;
 *     page.pageErrors: the uncaught page errors alone; page.externalRequests: URLs of requests to
 *     any other origin (they are aborted).
 *     For the dashboard itself use openDashboard (below), which also sets up the fake clock.
 *   await stack.closePages()   closes every context opened by newPage
 *   stack.assertNoPageErrors()   fails on any uncaught page error of a page opened by newPage since
 *                        the last call (withStack calls it after each test); a test that provokes
 *                        one on purpose asserts it and then takes it off page.pageErrors
 *
 *   stack.daemon     the fake daemon (tests/support/fake-daemon.mjs has the full description):
 *     await stack.daemon.reset()               seeded model back, overrides and recorded calls cleared
 *     await stack.daemon.calls(method?)        recorded requests [{ id, method, params, body, path, at, headers }]
 *     await stack.daemon.override(method, behaviour, { times } = {})   method may be '*'
 *         { result } | { error: { code, message } } | { status, body, contentType, headers }
 *         | { delayMs, ... } | { bodyDelayMs, ... } | { hang: true }
 *     await stack.daemon.clearOverrides()
 *     await stack.daemon.model() / await stack.daemon.setModel(partial)
 *     await stack.daemon.stop() / await stack.daemon.start()   down (nginx answers 502) / up again
 *     stack.daemon.port
 *   await stack.stop()   browser, nginx, UI server and daemon stopped; temporary directory removed;
 *                        fails when the UI server had exited on its own (a crash) meanwhile
 *
 *   // node:test convenience: starts the stack before the file's tests and stops it after;
 *   // before each test the daemon is reset, after each test the pages are closed.
 *   const stack = withStack({ prefix: '/embedder' });   // same options, plus
 *                                                       // { resetEach: true, closePagesEach: true }
 *   test('...', async () => { const page = await openDashboard(stack, '#/search'); });
 *
 *   // Opening the dashboard (dashboard.mjs has the details):
 *   const page = await openDashboard(stack, '#/logs', { clock, storage, ready })
 *     clock: false | 'running' | 'paused' (once ready) | 'still' (at 2026-03-04T12:00:01Z);
 *     storage: local storage seeded first; ready: async (page) => ..., e.g. tabShown('logs');
 *     count: ['LogsManager.loadLogs', ...] page methods whose calls are counted in the page
 *   await countCalls(page, 'Class.method')   the same, on a page not yet loaded
 *   await callCounts(page, name) -> { started, finished }; await waitForFinishedCalls(page, name, n)
 *   await pauseClock(pageOrFrame)   pauses a running fake clock just ahead of its current time
 *   await sendFromApiConsole(page, method?)   on the API Docs tab: sends a "Try it" console's example
 *
 *   screenshotPath(name)  test-results/e2e/<name>.png (the directory is created)
 *   await seedLocalStorage(page, entries)   local storage seeded before the page's scripts run
 *   hostileString(label?, variant?), hostileStrings(label?), assertNotPwned(page)  (hostile.mjs)
 *   hostileModel(variant?)   a partial model for stack.daemon.setModel with markup in every shown
 *                        string (namespace names, docs, keys, log fields, models text)
 *   await waitUntil(fn, { timeoutMs = 10000, what })   polls fn (outside the browser, e.g.
 *                        () => stack.daemon.calls('info').length) until truthy; returns its value
 */

import fs from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach } from 'node:test';
import { FakeDaemon } from '../../support/fake-daemon.mjs';
import { launchBrowser, openPage } from './browser.mjs';
export { seedLocalStorage } from './browser.mjs';
import { checkPrefix, REPO_ROOT, startNginx } from './nginx.mjs';
import { startReaper } from './reaper.mjs';
import { builtSiteFiles, startUiServer, uiBinary } from './ui-server.mjs';

export { assertNotPwned, hostileModel, hostileString, hostileStrings, HOSTILE_VARIANTS } from './hostile.mjs';
export { waitUntil } from './wait.mjs';
export { openDashboard, pauseClock, sendFromApiConsole, tabShown } from './dashboard.mjs';
export { callCounts, countCalls, waitForFinishedCalls } from './page-calls.mjs';

export const ARTIFACTS_DIR = path.join(REPO_ROOT, 'test-results', 'e2e');

export function screenshotPath(name) {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return path.join(ARTIFACTS_DIR, `${name}.png`);
}

export async function startStack({ prefix = '/embedder', demo = false, env = {}, binary = uiBinary() } = {}) {
  checkPrefix(prefix);
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-e2e-'));
  const socketDir = path.join(dir, 'sockets');
  const homeDir = path.join(dir, 'home');
  const nginxDir = path.join(dir, 'nginx');
  await Promise.all([socketDir, homeDir, nginxDir].map((d) => fs.mkdir(d, { recursive: true })));

  // Started in dependency order; on a failure, whatever started is stopped again.
  const started = [];
  const cleanup = async () => {
    for (const stop of started.reverse()) await stop().catch(() => {});
    await fs.rm(dir, { recursive: true, force: true });
  };
  try {
    const daemon = new FakeDaemon({ demo });
    await daemon.start(0);
    started.push(() => daemon.stop());

    const server = await startUiServer({ binary, socketDir, homeDir, daemonPort: daemon.port, logDir: dir, env });
    started.push(() => server.stop());

    const nginx = await startNginx({
      dir: nginxDir,
      prefix,
      uiSocket: server.socketPath,
      daemonPort: daemon.port,
      build: builtSiteFiles(binary),
      shell: true,
    });
    started.push(() => nginx.stop());

    const browser = await launchBrowser();
    started.push(() => browser.close());

    // Should this process die without stop(), the watchdog ends nginx and the server.
    const dismissReaper = startReaper(dir, [server.process.pid, nginx.process.pid]);
    started.push(async () => dismissReaper());

    const origin = nginx.origin;
    const contexts = new Set();
    // Every page opened, closed or not, until its page errors have been looked at.
    let unchecked = [];
    let stopped = false;
    const closePages = async () => {
      const open = [...contexts];
      contexts.clear();
      await Promise.all(open.map((c) => c.close().catch(() => {})));
    };
    return {
      url: `${origin}${prefix}/`,
      origin,
      prefix,
      shellUrl: `${origin}/__shell/harness.html?app=${encodeURIComponent(`${prefix}/`)}`,
      socketPath: server.socketPath,
      homeDir,
      dir,
      daemon,
      nginx,
      server,
      browser,
      serverOutput: server.output,
      async newPage(options = {}) {
        const page = await openPage(browser, origin, options);
        contexts.add(page.context());
        unchecked.push(page);
        return page;
      },
      closePages,
      assertNoPageErrors() {
        const errors = unchecked.flatMap((page) => page.pageErrors.map((error) => `${page.url()}: ${error}`));
        unchecked = unchecked.filter((page) => !page.isClosed());
        for (const page of unchecked) page.pageErrors.length = 0;
        if (errors.length > 0) throw new Error(`uncaught page errors:\n${errors.join('\n')}`);
      },
      // Idempotent. A server that died while the stack ran (a crash) is reported here, after the
      // clean-up, so the file's tests fail instead of passing over it.
      async stop() {
        if (stopped) return;
        stopped = true;
        const { exitCode, signalCode } = server.process;
        const diedEarly = exitCode !== null || signalCode !== null;
        const output = server.output();
        await closePages();
        await cleanup();
        if (diedEarly) {
          throw new Error(
            `the UI server exited during the tests (${signalCode ?? `status ${exitCode}`})\nstderr:\n${output.stderr}`,
          );
        }
      },
    };
  } catch (err) {
    await cleanup();
    throw err;
  }
}

/**
 * Registers node:test hooks for one stack per file (or per describe block when called inside
 * one) and returns a handle that forwards to it once started.
 */
export function withStack({ resetEach = true, closePagesEach = true, ...options } = {}) {
  let stack = null;
  before(async () => {
    stack = await startStack(options);
  });
  after(async () => {
    await stack?.stop();
    stack = null;
  });
  if (resetEach) beforeEach(() => stack?.daemon.reset());
  // Before the pages close, so an error a test left behind fails that test.
  afterEach(() => stack?.assertNoPageErrors());
  if (closePagesEach) afterEach(() => stack?.closePages());
  return new Proxy(
    {},
    {
      get(_target, name) {
        // Probes by inspection and promise checks must not trip the guard below.
        if (typeof name === 'symbol' || name === 'then') return undefined;
        if (!stack)
          throw new Error(`stack.${String(name)} used before the stack started (use it inside a test or hook)`);
        const value = stack[name];
        return typeof value === 'function' ? value.bind(stack) : value;
      },
    },
  );
}
