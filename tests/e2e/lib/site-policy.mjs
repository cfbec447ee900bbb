// What the nginx site's security headers should say for a stack, and plain HTTP requests to the
// site with any Host or Origin header (fetch would not let a test choose the Host).

import fs from 'node:fs';
import http from 'node:http';
import { basePathScriptHash, BASE_PATH_HASH_VARIABLE, readPageParts } from '../../../tools/site-headers.mjs';
import { builtSiteFiles } from './ui-server.mjs';

/** The content-security policy the site sends for a mount prefix, as this build generated it. */
export function builtPolicy(prefix, binary) {
  const files = builtSiteFiles(binary);
  const snippet = fs.readFileSync(files.securityHeaders, 'utf8');
  const policy = /add_header Content-Security-Policy "([^"]*)" always;/.exec(snippet)?.[1];
  if (!policy) throw new Error(`no Content-Security-Policy in ${files.securityHeaders}`);
  return policy.replace(BASE_PATH_HASH_VARIABLE, basePathScriptHash(readPageParts(files.pageDir), prefix));
}

/** The policy's directives by name: { 'script-src': ["'self'", ...], ... }. */
export function directivesOf(policy) {
  return Object.fromEntries(
    policy
      .split(';')
      .map((d) => d.trim().split(/\s+/))
      .filter(([name]) => name)
      .map(([name, ...values]) => [name, values]),
  );
}

/**
 * One request to 127.0.0.1:port with exactly the given headers (Host included; an array of values
 * sends the header once per value), from `localAddress` (another loopback address stands for
 * another client). `target` goes into the request line as it is: a path, or a whole URL.
 * Resolves to { status, headers, body }.
 */
export function siteRequest(port, target, { method = 'GET', headers = {}, body, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const options = { host: '127.0.0.1', port, path: target, method, headers, localAddress, agent: false };
    const req = http.request(options, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}
