#!/usr/bin/env node
// The first visit of the dashboard through the shipped nginx site over an emulated slow link:
// the time until the namespace selector is filled and the bytes that crossed the link, for a
// browser that accepts gzip ("after") and for one that accepts only the identity ("before": the
// server then sends every answer exactly as it did before it kept compressed forms, and the site
// compresses nothing itself), in the same run, alternating.
//
//   node bench/first-visit.mjs [--runs 5] [--down-mbit 10] [--up-mbit 10] [--rtt-ms 40]
//                              [--binary build/release/src/host/velk_embedder_ui] [--waterfall]
//
// The stack is the browser tests' (tests/e2e/lib): nginx from deploy/nginx's template in front of
// the UI server and the demo daemon. Every visit gets a fresh browser context with the cache
// disabled, and Chromium's network emulation (CDP Network.emulateNetworkConditions) with the
// given bandwidth and round-trip time. Bytes on the wire are the sum of encodedDataLength over
// Network.loadingFinished (headers included), counted until the network is quiet after the
// selector filled (no request for half a second), so late fonts count too; the fonts' share is
// shown beside. Prints the median of each variant, the ratios after/before, and the load average
// at the start and at the end.

import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { startStack } from '../tests/e2e/lib/stack.mjs';

const { values: opts } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    'down-mbit': { type: 'string', default: '10' },
    'up-mbit': { type: 'string', default: '10' },
    'rtt-ms': { type: 'string', default: '40' },
    binary: { type: 'string' },
    waterfall: { type: 'boolean', default: false },
  },
});
const runs = Number(opts.runs);
const downMbit = Number(opts['down-mbit']);
const upMbit = Number(opts['up-mbit']);
const rttMs = Number(opts['rtt-ms']);
if (!(runs >= 1 && downMbit > 0 && upMbit > 0 && rttMs >= 0)) {
  console.error('first-visit: --runs must be at least 1, the rates positive, the round trip not negative');
  process.exit(2);
}

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// One first visit; returns { ms, bytes, fontBytes, requests, coded, waterfall } (coded: answers
// that came gzip-coded; waterfall: each request's path, start and end in ms from the navigation,
// and bytes on the wire).
async function visit(stack, acceptsGzip) {
  const context = await stack.browser.newContext({ viewport: { width: 1280, height: 900 } });
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: rttMs,
      downloadThroughput: (downMbit * 1e6) / 8,
      uploadThroughput: (upMbit * 1e6) / 8,
    });
    // "before": only the identity offered, as to a server that never compressed (the request
    // header replaces the one Chromium would send).
    if (!acceptsGzip) await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
    let bytes = 0;
    let fontBytes = 0;
    let requests = 0;
    let coded = 0;
    const fonts = new Set();
    const sent = new Map();
    const waterfall = [];
    cdp.on('Network.requestWillBeSent', (e) => {
      sent.set(e.requestId, { path: new URL(e.request.url).pathname, start: e.timestamp });
    });
    cdp.on('Network.loadingFinished', (e) => {
      const request = sent.get(e.requestId);
      if (request) waterfall.push({ ...request, end: e.timestamp, bytes: e.encodedDataLength });
      bytes += e.encodedDataLength;
      if (fonts.has(e.requestId)) fontBytes += e.encodedDataLength;
      requests += 1;
    });
    cdp.on('Network.responseReceived', (e) => {
      if (/\.woff2?(\?|$)/.test(new URL(e.response.url).pathname)) fonts.add(e.requestId);
      const headers = Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v]));
      if (headers['content-encoding']) coded += 1;
    });
    const start = performance.now();
    await page.goto(stack.url, { waitUntil: 'commit' });
    await page.waitForFunction(
      () => {
        const select = document.getElementById('namespace-select');
        // Filled from the daemon's namespace list: the markup's placeholder option reads just
        // its value ("default"), the daemon's options read "name [Qn] (documents)".
        return select !== null && [...select.options].some((o) => o.value !== '' && o.text !== o.value);
      },
      null,
      { polling: 'raf', timeout: 120_000 },
    );
    const ms = performance.now() - start;
    const filledAt = await page.evaluate(() => performance.now());
    await page.waitForLoadState('networkidle');
    // CDP timestamps are seconds on the browser's monotonic clock; the first request is time 0.
    const origin = Math.min(...waterfall.map((w) => w.start));
    for (const w of waterfall) Object.assign(w, { start: (w.start - origin) * 1000, end: (w.end - origin) * 1000 });
    waterfall.sort((a, b) => a.start - b.start);
    return { ms, bytes, fontBytes, requests, coded, waterfall, filledAt };
  } finally {
    await context.close();
  }
}

const stack = await startStack({ prefix: '/embedder', demo: true, binary: opts.binary });
try {
  console.log(
    `first visit of ${stack.url} over ${downMbit} Mbit/s down, ${upMbit} Mbit/s up, ${rttMs} ms round trip, ` +
      `cache disabled; ${runs} visits per variant, alternating`,
  );
  console.log(`load average at the start: ${loadAverage()}`);
  const results = { before: [], after: [] };
  await visit(stack, true); // not counted: the server's and nginx's first answers page the image in
  for (let i = 0; i < runs; i++) {
    for (const variant of i % 2 ? ['after', 'before'] : ['before', 'after']) {
      results[variant].push(await visit(stack, variant === 'after'));
    }
  }
  console.log(`load average at the end: ${loadAverage()}`);
  console.log('variant  selector filled ms  bytes on the wire  of which fonts  requests  gzip-coded answers');
  const summary = {};
  for (const variant of ['before', 'after']) {
    const rs = results[variant];
    summary[variant] = { ms: median(rs.map((r) => r.ms)), bytes: median(rs.map((r) => r.bytes)) };
    console.log(
      `${variant.padEnd(8)} ${summary[variant].ms.toFixed(0).padStart(18)}  ${String(summary[variant].bytes).padStart(17)}` +
        `  ${String(median(rs.map((r) => r.fontBytes))).padStart(14)}` +
        `  ${String(median(rs.map((r) => r.requests))).padStart(8)}  ${String(median(rs.map((r) => r.coded))).padStart(18)}`,
    );
  }
  console.log(
    `after / before: time ${(summary.after.ms / summary.before.ms).toFixed(2)} (goal at most 0.50), ` +
      `bytes ${(summary.after.bytes / summary.before.bytes).toFixed(2)} (goal at most 0.40)`,
  );
  if (opts.waterfall) {
    const last = results.after.at(-1);
    console.log(
      `\nthe last "after" visit, request by request (selector filled at ${last.filledAt.toFixed(0)} ms of the page's clock):`,
    );
    console.log('  start ms  end ms    bytes  path');
    for (const w of last.waterfall) {
      console.log(
        `${w.start.toFixed(0).padStart(9)} ${w.end.toFixed(0).padStart(7)} ${String(w.bytes).padStart(8)}  ${w.path}`,
      );
    }
  }
  if (results.before.some((r) => r.coded > 0)) {
    console.log('warning: some "before" answers came coded: the browser offered a coding after all');
  }
} finally {
  await stack.stop();
}
