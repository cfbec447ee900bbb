// Browser tests of the page's JSON-RPC client: the request it sends, the id counter, how every
// kind of answer settles the call, and the time-out.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { withStack, openDashboard, waitUntil } from './lib/stack.mjs';
import { callRpc } from './shell_page.mjs';

// Pages stay open until the file ends: some tests hand them to later checks.
const stack = withStack({ prefix: '/embedder', closePagesEach: false });

describe('request', () => {
  it('numbers the calls of a page load from 1 and sends the envelope in member order', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    // With the clock paused only the start-up calls are made; wait until all have arrived.
    let startupCount = 0;
    let calls = [];
    await waitUntil(
      async () => {
        startupCount = await page.evaluate(() => requestId - 1);
        calls = await stack.daemon.calls();
        return calls.length === startupCount;
      },
      { what: 'the start-up calls to arrive' },
    );
    assert.ok(startupCount >= 2, `start-up calls: ${startupCount}`);
    const ids = calls.map((c) => c.id).sort((a, b) => a - b);
    assert.deepEqual(
      ids,
      [...Array(startupCount).keys()].map((i) => i + 1),
    );
    for (const call of calls) {
      assert.match(call.body, /^\{"jsonrpc":"2\.0","id":\d+,"method":"[^"]+","params":(\[.*\]|\{.*\})\}$/);
    }

    const request = page.waitForRequest((r) => r.url().endsWith('/rpc') && r.postData()?.includes('"kvs.list"'));
    const id = await page.evaluate(() => {
      const next = requestId;
      rpcCall('kvs.list', { namespace: 'default' });
      return next;
    });
    const sent = await request;
    assert.equal(sent.method(), 'POST');
    assert.equal(sent.url(), stack.url + 'rpc');
    assert.equal(sent.headers()['content-type'], 'application/json');
    assert.equal(sent.postData(), `{"jsonrpc":"2.0","id":${id},"method":"kvs.list","params":{"namespace":"default"}}`);

    // A failed call still uses up its id; omitted params are sent as an empty array.
    await stack.daemon.override('health', { error: { code: -32000, message: 'nope' } });
    const firstHealthId = await page.evaluate(() => requestId);
    await callRpc(page, 'health');
    await callRpc(page, 'health');
    const health = await stack.daemon.calls('health');
    assert.deepEqual(
      health.map((c) => JSON.parse(c.body)),
      [
        { jsonrpc: '2.0', id: firstHealthId, method: 'health', params: [] },
        { jsonrpc: '2.0', id: firstHealthId + 1, method: 'health', params: [] },
      ],
    );
    await page.close();
  });
});

describe('answers', () => {
  const long = 'x'.repeat(250);
  const cases = [
    { name: 'result', answer: { result: { a: [1, 2] } }, expect: { value: { a: [1, 2] } } },
    {
      name: 'JSON-RPC error',
      answer: { error: { code: -32000, message: 'db locked' } },
      expect: { error: 'db locked' },
    },
    {
      name: 'JSON-RPC error with status 500',
      answer: {
        status: 500,
        contentType: 'application/json',
        body: '{"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"broken"}}',
      },
      expect: { error: 'broken' },
    },
    { name: 'error without message', answer: { error: { code: 7 } }, expect: { error: '' } },
    {
      name: 'plain-text 502',
      answer: { status: 502, contentType: 'text/plain', body: 'Bad Gateway' },
      expect: { error: 'Backend unavailable (HTTP 502): Bad Gateway' },
    },
    {
      name: 'long HTML 503, cut to 200 characters',
      answer: { status: 503, contentType: 'text/html', body: long },
      expect: { error: `Backend unavailable (HTTP 503): ${long.slice(0, 200)}` },
    },
    {
      name: 'JSON content type with a charset',
      answer: { status: 200, contentType: 'application/json; charset=utf-8', body: '{"result":7}' },
      expect: { value: 7 },
    },
    {
      name: 'non-2xx JSON without error resolves',
      answer: { status: 404, contentType: 'application/json', body: '{"jsonrpc":"2.0","id":1}' },
      expect: { value: '<undefined>' },
    },
    {
      name: 'JSON null body',
      answer: { status: 200, contentType: 'application/json', body: 'null' },
      expect: { value: '<undefined>' },
    },
  ];

  it('settles each kind of answer as the callers expect', async () => {
    const page = await openDashboard(stack, '#/search');
    for (const c of cases) {
      await stack.daemon.clearOverrides();
      await stack.daemon.override('health', c.answer);
      const settled = await callRpc(page, 'health');
      delete settled.name;
      assert.deepEqual(settled, c.expect, c.name);
    }
    await page.close();
  });

  it('rejects an HTML page answered with status 200 with the JSON syntax error', async () => {
    const page = await openDashboard(stack, '#/search');
    await stack.daemon.override('health', { status: 200, contentType: 'text/html', body: '<html>oops</html>' });
    const settled = await callRpc(page, 'health');
    assert.equal(settled.name, 'SyntaxError');
    assert.match(settled.error, /JSON/);
    await page.close();
  });

  it('passes a network failure on with the browser message', async () => {
    const page = await openDashboard(stack, '#/search');
    await page.route('**/rpc', (route) => route.abort('connectionrefused'));
    const settled = await callRpc(page, 'health');
    assert.deepEqual(settled, { error: 'Failed to fetch', name: 'TypeError' });
    await page.close();
  });
});

describe('time-out', () => {
  it('abandons a call whose answer does not come within the time-out', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await stack.daemon.override('health', { hang: true });
    await page.evaluate(() => {
      window.settled = [];
      for (const timeout of [undefined, 1500]) {
        rpcCall('health', [], timeout).then(
          () => window.settled.push('resolved'),
          (e) => window.settled.push(e.message),
        );
      }
    });
    await page.clock.runFor(1499);
    assert.deepEqual(await page.evaluate(() => window.settled), []);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.settled.length === 1);
    await page.clock.runFor(60000 - 1500 - 1);
    assert.deepEqual(await page.evaluate(() => window.settled), ['Request timed out after 1.5s']);
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.settled.length === 2);
    assert.deepEqual(await page.evaluate(() => window.settled), [
      'Request timed out after 1.5s',
      'Request timed out after 60s',
    ]);
    await page.close();
  });

  it('does not abandon a call whose answer head came in time but whose body is slow', async () => {
    const page = await openDashboard(stack, '#/search', { clock: 'paused' });
    await page.route('**/rpc', async (route) => {
      if (!route.request().postData().includes('"slow.method"')) return route.continue();
      await route.fulfill({
        status: 200,
        contentType: 'application/json',
        headers: { 'x-slow-body': '1' },
        body: '{"result":"late"}',
      });
    });
    await page.evaluate(() => {
      window.slow = null;
      const realJson = Response.prototype.json;
      // Stands in for a body that trickles in: reading the marked answer's body only finishes
      // when the test releases it.
      Response.prototype.json = function () {
        if (!this.headers.get('x-slow-body')) return realJson.call(this);
        return new Promise((resolve) => (window.releaseSlowBody = () => resolve(realJson.call(this))));
      };
      rpcCall('slow.method', [], 1000).then(
        (v) => (window.slow = v),
        (e) => (window.slow = 'error: ' + e.message),
      );
    });
    await page.waitForFunction(() => typeof window.releaseSlowBody === 'function');
    await page.clock.runFor(5000);
    await page.evaluate(() => window.releaseSlowBody());
    await page.waitForFunction(() => window.slow !== null);
    assert.equal(await page.evaluate(() => window.slow), 'late');
    await page.close();
  });
});
