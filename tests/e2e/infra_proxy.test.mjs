// The stack itself: nginx mounts the UI server under a prefix (stripped, and announced in
// X-Forwarded-Prefix), routes {prefix}/rpc to the daemon untouched, and the page loads through it
// with every request answered on its own origin, standalone and inside the shell harness.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startNginx } from './lib/nginx.mjs';
import { assertNotPwned, waitUntil, withStack } from './lib/stack.mjs';
import { builtSiteFiles } from './lib/ui-server.mjs';

const INFO = '{"jsonrpc":"2.0","id":7,"method":"info","params":[]}';

function postRpc(url, body = INFO) {
  return fetch(url, { method: 'POST', headers: { 'content-type': 'application/json' }, body });
}

// Opens the page and collects every same-origin answer of 400 or above while it loads.
async function openAndCollectFailures(stack, url) {
  const page = await stack.newPage();
  const failures = [];
  page.on('response', (res) => {
    if (res.status() >= 400) failures.push(`${res.status()} ${res.url()}`);
  });
  page.on('requestfailed', (req) => failures.push(`failed ${req.url()} ${req.failure()?.errorText}`));
  await page.goto(url);
  return { page, failures };
}

describe('mounted under /embedder', () => {
  const stack = withStack({ prefix: '/embedder' });

  test('the page, assets and health answer under the prefix only; the bare prefix redirects', async () => {
    const page = await fetch(stack.url);
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /^text\/html/);
    const html = await page.text();
    // The server writes the announced prefix into the base element and BASE_PATH.
    assert.ok(html.includes('<base href="/embedder/">'), 'base element carries the prefix');
    assert.ok(html.includes('var BASE_PATH = "/embedder/";'), 'BASE_PATH carries the prefix');

    const css = await fetch(`${stack.url}css/dashboard.css`);
    assert.deepEqual([css.status, css.headers.get('content-type')?.split(';')[0]], [200, 'text/css']);
    const health = await fetch(`${stack.url}health`);
    assert.equal((await health.json()).service, 'velk_embedder');

    const bare = await fetch(`${stack.origin}/embedder`, { redirect: 'manual' });
    assert.deepEqual([bare.status, bare.headers.get('location')], [301, '/embedder/']);
    assert.equal((await fetch(`${stack.origin}/health`)).status, 404, 'nothing of the UI outside the prefix');
  });

  test('{prefix}/rpc reaches the daemon at /rpc with the body unchanged, and a plain-text 502 while it is down', async () => {
    const res = await postRpc(`${stack.url}rpc`);
    assert.equal(res.status, 200);
    assert.deepEqual((await res.json()).result.models_loaded, 'Q1-Q4');
    const [call] = await stack.daemon.calls();
    assert.deepEqual([call.path, call.body, call.id], ['/rpc', INFO, 7]);

    await stack.daemon.stop();
    try {
      const down = await postRpc(`${stack.url}rpc`);
      assert.equal(down.status, 502);
      assert.equal(down.headers.get('content-type'), 'text/plain; charset=utf-8');
      assert.equal(await down.text(), `embedding daemon not reachable at 127.0.0.1:${stack.daemon.port}`);
    } finally {
      await stack.daemon.start();
    }
    assert.equal((await postRpc(`${stack.url}rpc`)).status, 200, 'answers again once the daemon is back');
  });

  test('the page loads through the proxy, calls the daemon, and no request leaves for another host', async () => {
    const { page, failures } = await openAndCollectFailures(stack, stack.url);
    await waitUntil(async () => (await stack.daemon.calls('namespace.list')).length > 0, {
      what: 'namespace.list from the page',
    });
    assert.equal(await page.evaluate(() => document.baseURI), stack.url);
    assert.deepEqual(failures, []);
    assert.deepEqual(page.externalRequests, []);
  });

  test('the shell harness shows the page in a focusable window and passes messages both ways', async () => {
    const page = await stack.newPage();
    await page.goto(stack.shellUrl);
    await page.evaluate(() => window.appReady);
    const frame = await (await page.$('#app-frame')).contentFrame();
    assert.ok(frame.url().startsWith(stack.url), `the app frame shows the page, not ${frame.url()}`);
    assert.equal(
      await page.evaluate(() => window.appFrame.closest('.window-shadow')?.className),
      'window-shadow window-shadow-focused',
    );
    await page.evaluate(() => window.setFocused(false));
    assert.equal(await page.evaluate(() => window.appFrame.closest('.window-shadow').className), 'window-shadow');

    await page.waitForFunction(() => window.received.some((m) => m?.type === 'velk:theme-ready'));
    await page.evaluate(() => window.postTheme({ '--bs-body-bg': 'rgb(1, 2, 3)' }, 'dark'));
    await frame.waitForFunction(() => document.documentElement.getAttribute('data-bs-theme') === 'dark');
    assert.equal(
      await frame.evaluate(() => document.documentElement.style.getPropertyValue('--bs-body-bg')),
      'rgb(1, 2, 3)',
    );
    assert.deepEqual(page.externalRequests, []);
  });
});

describe('mounted under a prefix made of markup', () => {
  const prefix = '/</script><script>window.__pwned=1</script>';
  const stack = withStack({ prefix });

  test('the prefix reaches the page as text only, and the page still loads its assets', async () => {
    const { page, failures } = await openAndCollectFailures(stack, stack.url);
    await page.waitForLoadState('load');
    // The base element's attribute decodes to the prefix itself; inside the script the escaped
    // text stays as it is, inert.
    assert.equal(await page.evaluate(() => document.querySelector('base').getAttribute('href')), `${prefix}/`);
    assert.ok(!(await page.evaluate(() => BASE_PATH)).includes('<'));
    await assertNotPwned(page);
    // Style sheets, scripts, fonts and the icon resolve against the base element and load, and so
    // do the page's own calls: the health check turns the dot green and the namespaces come.
    await page.waitForFunction(() => window._connectionStatusState === 'connected');
    await waitUntil(async () => (await stack.daemon.calls('namespace.list')).length > 0, {
      what: 'namespace.list from the page',
    });
    assert.deepEqual(failures, []);
    assert.deepEqual(page.externalRequests, []);
  });
});

describe('mounted at the root', () => {
  const stack = withStack({ prefix: '' });

  test('the page is at / and the daemon at /rpc', async () => {
    assert.equal(stack.url, `${stack.origin}/`);
    const html = await (await fetch(stack.url)).text();
    assert.ok(html.includes('<base href="/">'));
    assert.equal((await postRpc(`${stack.origin}/rpc`)).status, 200);
    assert.equal((await stack.daemon.calls('info')).length, 1);
  });
});

describe('what the UI server receives through the proxy', () => {
  // A recording stand-in for the UI server on the socket shows exactly what nginx forwards.
  const seen = [];
  const connections = new Set();
  let dir;
  let upstream;
  let nginx;
  before(async () => {
    dir = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-proxy-'));
    upstream = http.createServer((req, res) => {
      seen.push({ url: req.url, version: req.httpVersion, headers: req.headers });
      res.end('ok');
    });
    upstream.on('connection', (c) => connections.add(c));
    const socket = path.join(dir, 'ui.sock');
    await new Promise((resolve) => upstream.listen(socket, resolve));
    await fs.mkdir(path.join(dir, 'nginx'));
    nginx = await startNginx({
      dir: path.join(dir, 'nginx'),
      prefix: '/apps/embedder',
      uiSocket: socket,
      daemonPort: 9,
      build: builtSiteFiles(),
    });
  });
  after(async () => {
    await nginx?.stop();
    upstream?.closeAllConnections();
    await new Promise((resolve) => upstream?.close(resolve));
    await fs.rm(dir, { recursive: true, force: true });
  });

  test('the prefix is stripped and announced, the rest of the target kept, over kept-alive HTTP/1.1', async () => {
    const cases = [
      ['/apps/embedder/', '/'],
      ['/apps/embedder/css/dashboard.css?v=1', '/css/dashboard.css?v=1'],
      ['/apps/embedder/fonts/a%20b.woff2', '/fonts/a%20b.woff2'],
      ['/apps/embedder/health', '/health'],
    ];
    for (const [requested] of cases) assert.equal((await fetch(`${nginx.origin}${requested}`)).status, 200, requested);
    assert.deepEqual(
      seen.map((r) => r.url),
      cases.map(([, forwarded]) => forwarded),
    );
    for (const r of seen) {
      assert.equal(r.headers['x-forwarded-prefix'], '/apps/embedder');
      assert.equal(r.version, '1.1');
      assert.notEqual(r.headers.connection, 'close');
    }
    assert.equal(connections.size, 1, 'one upstream connection served every request');
  });
});
