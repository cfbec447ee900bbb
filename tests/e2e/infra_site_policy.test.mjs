// The nginx site answers only its own page: any other Host name is refused on every location,
// /rpc takes JSON from the page's own origin (or from no browser at all) and nothing else, every
// answer carries the security headers, and a page of another origin can neither drive the daemon,
// read through it, steer a dashboard it opened, nor frame the dashboard.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startNginx } from './lib/nginx.mjs';
import { builtPolicy, directivesOf, siteRequest } from './lib/site-policy.mjs';
import { waitUntil, withStack } from './lib/stack.mjs';
import { builtSiteFiles } from './lib/ui-server.mjs';

const stack = withStack({ prefix: '/embedder' });

const rpcBody = (method, params = []) => JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
const JSON_TYPE = { 'content-type': 'application/json' };
const own = () => `127.0.0.1:${stack.nginx.port}`;

describe('host names', () => {
  test('a foreign Host gets a plain-text 421 on every location; the site’s own names pass on any port', async () => {
    const port = stack.nginx.port;
    const locations = [
      ['GET', '/embedder'],
      ['GET', '/embedder/'],
      ['GET', '/embedder/css/dashboard.css'],
      ['GET', '/embedder/health'],
      ['GET', '/embedder/openrpc.json'],
      ['GET', '/velk-bootstrap-bridge.css'],
      ['GET', '/elsewhere'],
      ['POST', '/embedder/rpc'],
    ];
    // A page whose name resolves to this machine (DNS rebinding) is same-origin with itself:
    // its Origin matches its Host, so only the host name gives it away.
    const foreign = ['evil.example', `evil.example:${port}`, `127.0.0.1.evil.example:${port}`, `127.0.0.2:${port}`];
    for (const host of foreign) {
      for (const [method, target] of locations) {
        const res = await siteRequest(port, target, {
          method,
          headers: { host, origin: `http://${host}`, ...JSON_TYPE },
          body: method === 'POST' ? rpcBody('namespace.list') : undefined,
        });
        const what = `${method} ${target} as ${host}`;
        assert.equal(res.status, 421, what);
        assert.equal(res.headers['content-type'], 'text/plain', what);
        assert.equal(res.body, 'unknown host name for this site', what);
      }
    }
    assert.deepEqual(await stack.daemon.calls(), [], 'the daemon heard nothing');

    for (const host of [own(), `localhost:${port}`, `[::1]:${port}`, `LocalHost:${port}`, 'localhost']) {
      assert.equal((await siteRequest(port, '/embedder/', { headers: { host } })).status, 200, host);
    }
  });
});

const FOREIGN = [403, 'cross-origin calls are refused'];
const NOT_JSON = [415, 'the request body must be declared application/json'];

// Sends one /rpc request; `refused` is [status, body] or null for one that must reach the daemon,
// which then must have received exactly the headers in `forwarded` ({ name: [values] }).
async function assertRpcOutcome(port, what, { target = '/embedder/rpc', headers, localAddress, refused, forwarded }) {
  const before = (await stack.daemon.calls('info')).length;
  const res = await siteRequest(port, target, { method: 'POST', headers, localAddress, body: rpcBody('info') });
  const reached = (await stack.daemon.calls('info')).slice(before);
  if (refused) {
    assert.deepEqual([res.status, res.headers['content-type'], res.body], [refused[0], 'text/plain', refused[1]], what);
    assert.equal(reached.length, 0, `${what} did not reach the daemon`);
    return;
  }
  // The status first, so that a refusal fails with its reason rather than on reading it as JSON.
  assert.deepEqual(
    [res.status, reached.length],
    [200, 1],
    `${what} should reach the daemon; the site said: ${res.body}`,
  );
  assert.equal(JSON.parse(res.body).id, 1, what);
  for (const [name, values] of Object.entries(forwarded ?? {})) {
    assert.deepEqual(reached[0].headers[name], values, `${what}: ${name} as the daemon got it`);
  }
}

describe('/rpc', () => {
  test('takes JSON from the page’s own origin or from no browser, and refuses the rest with a reason', async () => {
    const port = stack.nginx.port;
    const cases = [
      // [Host, Origin, Content-Type, expected status and body (null: reaches the daemon)]
      [own(), undefined, 'application/json', null],
      [own(), `http://${own()}`, 'application/json', null],
      [own(), `http://${own()}`, 'application/json; charset=utf-8', null],
      [own(), `http://${own()}`, 'Application/JSON;charset=UTF-8', null],
      [`localhost:${port}`, `http://localhost:${port}`, 'application/json', null],
      // Host names are case-insensitive: browsers write Origin in lower case whatever the Host.
      [`LOCALHOST:${port}`, `http://localhost:${port}`, 'application/json', null],
      [own(), 'http://evil.example', 'application/json', FOREIGN],
      [own(), `http://127.0.0.1:${port + 1}`, 'application/json', FOREIGN],
      [own(), `https://${own()}`, 'application/json', FOREIGN],
      [own(), `http://localhost:${port}`, 'application/json', FOREIGN],
      [own(), 'null', 'application/json', FOREIGN],
      [own(), 'http://evil.example', 'text/plain', FOREIGN],
      [own(), `http://${own()}`, 'text/plain', NOT_JSON],
      [own(), `http://${own()}`, 'text/plain; x=application/json', NOT_JSON],
      [own(), `http://${own()}`, 'application/jsonp', NOT_JSON],
      [own(), undefined, 'application/x-www-form-urlencoded', NOT_JSON],
      [own(), undefined, 'multipart/form-data; boundary=x', NOT_JSON],
      [own(), undefined, undefined, NOT_JSON],
    ];
    for (const [host, origin, type, refused] of cases) {
      const headers = { host };
      if (origin !== undefined) headers.origin = origin;
      if (type !== undefined) headers['content-type'] = type;
      await assertRpcOutcome(port, JSON.stringify({ host, origin, type }), { headers, refused });
    }
  });

  test('judges Origin by the host and port the request names, and passes on only the values it judged', async () => {
    const port = stack.nginx.port;
    const evil = 'evil.example';
    const ownOrigin = `http://${own()}`;
    const json = 'application/json';
    const cases = [
      // A whole URL in the request line names the host, and HTTP/1.1 ignores Host then: the
      // allow-list reads the URL's host, and so must the Origin rule.
      {
        what: 'a URL of the site, with Host and Origin of another',
        target: `http://${own()}/embedder/rpc`,
        headers: { host: evil, origin: `http://${evil}`, 'content-type': json },
        refused: FOREIGN,
      },
      {
        what: 'a URL of the site, with Host of another and Origin of the site',
        target: `http://${own()}/embedder/rpc`,
        headers: { host: evil, origin: ownOrigin, 'content-type': json },
        forwarded: { origin: [ownOrigin] },
      },
      {
        what: 'a URL by another name of the site, with Host and Origin by the first',
        target: `http://localhost:${port}/embedder/rpc`,
        headers: { host: own(), origin: ownOrigin, 'content-type': json },
        refused: FOREIGN,
      },
      // A header sent twice is judged by its first value; the daemon gets that value alone.
      {
        what: 'two Origins, the site’s first',
        headers: { host: own(), origin: [ownOrigin, `http://${evil}`], 'content-type': json },
        forwarded: { origin: [ownOrigin], 'content-type': [json] },
      },
      {
        what: 'two Origins, another’s first',
        headers: { host: own(), origin: [`http://${evil}`, ownOrigin], 'content-type': json },
        refused: FOREIGN,
      },
      {
        what: 'two types, JSON first',
        headers: { host: own(), origin: ownOrigin, 'content-type': [json, 'text/plain'] },
        forwarded: { origin: [ownOrigin], 'content-type': [json] },
      },
      {
        what: 'two types, JSON second',
        headers: { host: own(), 'content-type': ['text/plain', json] },
        refused: NOT_JSON,
      },
      // This site is plain HTTP: a forwarded scheme is nobody's word here.
      {
        what: 'an https Origin with X-Forwarded-Proto: https',
        headers: { host: own(), origin: `https://${own()}`, 'x-forwarded-proto': 'https', 'content-type': json },
        refused: FOREIGN,
      },
    ];
    for (const { what, ...request } of cases) await assertRpcOutcome(port, what, request);
  });
});

describe('behind a proxy that terminates TLS', () => {
  // The site as its comment says to set it up behind such a proxy on this machine: one line
  // uncommented. A second nginx serves it, in front of the same UI server and daemon.
  const FRONT_LINE = '#"127.0.0.1 https" https;';
  let dir;
  let nginx;
  before(async () => {
    dir = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-tls-front-'));
    nginx = await startNginx({
      dir,
      prefix: '/embedder',
      uiSocket: stack.socketPath,
      daemonPort: stack.daemon.port,
      build: builtSiteFiles(),
      editSite: (template) => {
        assert.ok(template.includes(FRONT_LINE), `the site offers the line ${FRONT_LINE}`);
        return template.replace(FRONT_LINE, FRONT_LINE.slice(1));
      },
    });
  });
  after(async () => {
    await nginx?.stop();
    if (dir) await fs.rm(dir, { recursive: true, force: true });
  });

  test('the page’s https Origin passes when the proxy says https; plain HTTP still works; no one else is believed', async () => {
    const host = `127.0.0.1:${nginx.port}`;
    const request = (origin, forwardedProto, localAddress) => ({
      headers: {
        host,
        origin,
        'content-type': 'application/json',
        ...(forwardedProto ? { 'x-forwarded-proto': forwardedProto } : {}),
      },
      localAddress,
    });
    const cases = [
      ['the page over https, through the proxy', request(`https://${host}`, 'https'), null],
      ['the page over plain HTTP, directly', request(`http://${host}`), null],
      ['an http Origin through the proxy that says https', request(`http://${host}`, 'https'), FOREIGN],
      // 127.0.0.2 is another client of this machine, not the proxy.
      ['an https Origin from another address', request(`https://${host}`, 'https', '127.0.0.2'), FOREIGN],
      ['another https origin through the proxy', request('https://evil.example', 'https'), FOREIGN],
    ];
    for (const [what, options, refused] of cases) await assertRpcOutcome(nginx.port, what, { ...options, refused });
  });
});

describe('security headers', () => {
  test('the policy allows only the site’s own files and the page’s hashed scripts', () => {
    const policy = directivesOf(builtPolicy('/embedder'));
    const [self, ...hashes] = policy['script-src'];
    assert.equal(self, "'self'");
    assert.ok(hashes.length > 10, `the page's inline scripts are named: ${hashes.length}`);
    for (const hash of hashes) assert.match(hash, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    delete policy['script-src'];
    assert.deepEqual(policy, {
      'default-src': ["'none'"],
      'style-src': ["'self'"],
      'style-src-attr': ["'unsafe-inline'"],
      'img-src': ["'self'", 'data:'],
      'font-src': ["'self'"],
      'connect-src': ["'self'"],
      'frame-ancestors': ["'self'"],
      'base-uri': ["'self'"],
      'form-action': ["'self'"],
    });
  });

  test('are on every answer: page, assets, documents, redirects, refusals and errors', async () => {
    const port = stack.nginx.port;
    const policy = builtPolicy('/embedder');
    const post = (headers) => ({ method: 'POST', headers: { host: own(), ...headers }, body: rpcBody('info') });
    const answers = [
      ['the page', '/embedder/', {}, 200],
      ['a style sheet', '/embedder/css/bootstrap.min.css', {}, 200],
      ['a script', '/embedder/js/connection-status.js', {}, 200],
      ['a font', '/embedder/fonts/bootstrap-icons.woff2', {}, 200],
      ['the icon', '/embedder/favicon.svg', {}, 200],
      ['health', '/embedder/health', {}, 200],
      ['the OpenRPC document', '/embedder/openrpc.json', {}, 200],
      ['the bridge style sheet', '/velk-bootstrap-bridge.css', {}, 200],
      ['the redirect to the page', '/embedder', {}, 301],
      ["the UI server's 404", '/embedder/nothing', {}, 404],
      ["nginx's 404", '/nothing', {}, 404],
      ['a daemon answer', '/embedder/rpc', post(JSON_TYPE), 200],
      ['a cross-origin refusal', '/embedder/rpc', post({ ...JSON_TYPE, origin: 'http://evil.example' }), 403],
      ['a body type refusal', '/embedder/rpc', post({ 'content-type': 'text/plain' }), 415],
      ['a foreign host refusal', '/embedder/', { headers: { host: 'evil.example' } }, 421],
    ];
    const check = async ([name, target, options, status]) => {
      const res = await siteRequest(port, target, { headers: { host: own() }, ...options });
      assert.equal(res.status, status, name);
      assert.equal(res.headers['content-security-policy'], policy, name);
      assert.equal(res.headers['x-content-type-options'], 'nosniff', name);
      assert.equal(res.headers['referrer-policy'], 'no-referrer', name);
      assert.equal(res.headers['cross-origin-opener-policy'], 'same-origin', name);
      return res;
    };
    for (const answer of answers) await check(answer);
    const document = await check(answers.find(([name]) => name === 'the OpenRPC document'));
    assert.equal(document.headers['cache-control'], 'no-cache', 'the document keeps its own header too');

    await stack.daemon.stop();
    try {
      await check(['the daemon out of reach', '/embedder/rpc', post(JSON_TYPE), 502]);
    } finally {
      await stack.daemon.start();
    }
  });
});

describe('a page of another origin', () => {
  // The other origin: a site on another port of this machine, with an empty page.
  let elsewhere;
  let elsewhereOrigin;
  before(async () => {
    elsewhere = http.createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      const frame = req.url === '/frame' ? `<iframe src="${stack.url}" width="800" height="600"></iframe>` : '';
      res.end(`<!DOCTYPE html><title>elsewhere</title>${frame}`);
    });
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    elsewhereOrigin = `http://127.0.0.1:${elsewhere.address().port}`;
  });
  after(() => new Promise((resolve) => elsewhere?.close(resolve)));

  async function openElsewhere(target = '/') {
    const context = await stack.browser.newContext();
    const page = await context.newPage();
    await page.goto(elsewhereOrigin + target);
    return { context, page };
  }

  test('can neither change nor read anything through /rpc', async () => {
    const { context, page } = await openElsewhere();
    try {
      const rpcUrl = `${stack.url}rpc`;
      const statuses = [];
      page.on('response', (res) => {
        if (res.url() === rpcUrl) statuses.push(res.status());
      });
      const outcomes = await page.evaluate(
        async ({ rpcUrl, bodies }) => {
          const attempt = (init) =>
            fetch(rpcUrl, { method: 'POST', ...init }).then(
              (res) => (res.type === 'opaque' ? 'opaque' : `read ${res.status}`),
              () => 'refused',
            );
          return {
            // A "simple" request, which the browser sends without asking first.
            noCors: await attempt({ mode: 'no-cors', headers: { 'content-type': 'text/plain' }, body: bodies.delete }),
            noCorsForm: await attempt({ mode: 'no-cors', body: new URLSearchParams({ q: bodies.clear }) }),
            // JSON needs the browser to ask first; the answer to its question is a refusal.
            corsWrite: await attempt({ headers: { 'content-type': 'application/json' }, body: bodies.clear }),
            corsRead: await attempt({ headers: { 'content-type': 'application/json' }, body: bodies.list }),
          };
        },
        {
          rpcUrl,
          bodies: {
            delete: rpcBody('namespace.delete', ['notes']),
            clear: rpcBody('kvs.clear', ['default']),
            list: rpcBody('namespace.list'),
          },
        },
      );
      assert.deepEqual(outcomes, { noCors: 'opaque', noCorsForm: 'opaque', corsWrite: 'refused', corsRead: 'refused' });
      await waitUntil(() => statuses.length >= 2, { what: 'the simple requests answered' });
      assert.ok(
        statuses.every((s) => s === 403),
        `every request that reached the site was refused: ${statuses}`,
      );
      assert.deepEqual(await stack.daemon.calls(), [], 'the daemon heard nothing');
      const names = (await stack.daemon.model()).namespaces.map((n) => n.name);
      assert.ok(names.includes('notes'), `the namespace is still there: ${names}`);
    } finally {
      await context.close();
    }
  });

  test('keeps no handle on a dashboard it opens, so it cannot steer it afterwards', async () => {
    const { context, page } = await openElsewhere();
    try {
      const address = (k) => `${stack.url}#/compare?q=fox&k=${k}&a=default&ra=0&b=notes&rb=0`;
      await page.evaluate((url) => {
        window.dashboard = window.open(url);
      }, address(5));
      // A first load from a link runs its comparison: one search per side.
      await waitUntil(async () => (await stack.daemon.calls('search')).length >= 2, {
        what: 'the comparison of the link',
      });
      for (const k of [6, 7, 8]) {
        await page.evaluate((url) => {
          try {
            window.dashboard.location = url;
          } catch {
            // A window the opener cannot reach may also refuse the assignment outright.
          }
        }, address(k));
      }
      assert.equal(await page.evaluate(() => window.dashboard.closed), true, 'the opener sees a closed window');
      // Time for any comparison the new addresses would start to reach the daemon.
      await new Promise((resolve) => setTimeout(resolve, 800));
      assert.equal((await stack.daemon.calls('search')).length, 2, 'only the comparison of the link ran');
    } finally {
      await context.close();
    }
  });

  test('cannot frame the dashboard, while a frame of its own origin shows it', async () => {
    const { context, page } = await openElsewhere('/frame');
    try {
      const frame = await (await page.waitForSelector('iframe')).contentFrame();
      await page.waitForLoadState('load');
      // A refused frame holds the browser's error page, never the dashboard's document.
      assert.notEqual(frame.url(), stack.url);
      assert.equal(await frame.evaluate(() => !!document.getElementById('status-dot')).catch(() => false), false);
    } finally {
      await context.close();
    }

    const shell = await stack.newPage();
    await shell.goto(stack.shellUrl);
    const app = await (await shell.waitForSelector('iframe')).contentFrame();
    await app.waitForFunction(() => typeof getNamespace === 'function' && document.getElementById('status-dot'));
  });
});
