// The nginx site: the template used by the stack renders to configurations nginx accepts, the
// deployable site file says the same as the template, and mount prefixes that would break or
// escape the configuration are refused.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { basePathScriptHash, readPageParts } from '../../tools/site-headers.mjs';
import { checkPrefix, REPO_ROOT, renderSite, SITE_TEMPLATE } from './lib/nginx.mjs';
import { builtSiteFiles } from './lib/ui-server.mjs';

const PRODUCTION = path.join(REPO_ROOT, 'deploy/nginx/velk-embedder-ui.conf');
const PRODUCTION_VALUES = {
  listen: '127.0.0.1:8080',
  prefix: '/embedder',
  uiSocket: '/run/velk-embedder-ui/velk_embedder/ui.sock',
  daemonPort: 8092,
  openrpcFile: '/usr/share/velk-embedder-ui/openrpc.json',
  securityHeaders: '/etc/nginx/snippets/velk-embedder-ui-security-headers.conf',
  // The hash of the page's BASE_PATH script under /embedder, from the page this build serves: a
  // change of that script fails the comparison with the deployable file below.
  basePathScriptHash: basePathScriptHash(readPageParts(builtSiteFiles().pageDir), '/embedder'),
};

// The directives of a configuration: comments and blank lines dropped, indentation normalised.
const directives = (text) =>
  text
    .split('\n')
    .map((l) => l.replace(/#.*/, '').trim())
    .filter(Boolean);

// Runs `nginx -t` on a site file wrapped in a minimal main configuration. The installed security
// headers are read from this build's copy.
async function nginxAccepts(site) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-nginx-t-'));
  try {
    const built = site.replaceAll(PRODUCTION_VALUES.securityHeaders, builtSiteFiles().securityHeaders);
    await fs.writeFile(path.join(dir, 'site.conf'), built);
    await fs.writeFile(
      path.join(dir, 'nginx.conf'),
      `pid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\nevents {}\nhttp {\n` +
        `    client_body_temp_path ${dir}; proxy_temp_path ${dir}; fastcgi_temp_path ${dir};\n` +
        `    uwsgi_temp_path ${dir}; scgi_temp_path ${dir}; access_log off;\n    include ${dir}/site.conf;\n}\n`,
    );
    await promisify(execFile)('/usr/sbin/nginx', [
      '-t',
      '-q',
      '-p',
      dir,
      '-c',
      `${dir}/nginx.conf`,
      '-e',
      `${dir}/error.log`,
    ]);
  } finally {
    await fs.rm(dir, { recursive: true, force: true });
  }
}

test('the deployable site file is the template filled with its values, and nginx accepts it', async () => {
  const template = await fs.readFile(SITE_TEMPLATE, 'utf8');
  const production = await fs.readFile(PRODUCTION, 'utf8');
  assert.deepEqual(directives(production), directives(renderSite(template, PRODUCTION_VALUES)));
  await nginxAccepts(production);
});

test('rendering mounts under the prefix, or at the root without a redirect', async () => {
  const template = await fs.readFile(SITE_TEMPLATE, 'utf8');
  const nested = directives(
    renderSite(template, { ...PRODUCTION_VALUES, prefix: '/apps/embedder', extraLocations: '    # extra' }),
  );
  for (const line of [
    'location = /apps/embedder {',
    'return 301 /apps/embedder/;',
    'location = /apps/embedder/rpc {',
    'location /apps/embedder/ {',
    'proxy_set_header X-Forwarded-Prefix "/apps/embedder";',
    'location = /apps/embedder/openrpc.json {',
    'alias /usr/share/velk-embedder-ui/openrpc.json;',
  ]) {
    assert.ok(nested.includes(line), `missing: ${line}`);
  }
  const rootSite = renderSite(template, { ...PRODUCTION_VALUES, prefix: '' });
  const root = directives(rootSite);
  assert.ok(root.includes('location = /rpc {'));
  assert.ok(root.includes('location / {'));
  assert.ok(root.includes('location = /openrpc.json {'));
  assert.ok(!root.some((l) => l.startsWith('return 301')), 'no redirect at the root');
  assert.ok(!/@[A-Z_]+@/.test(rootSite), 'every placeholder filled');
  const { openrpcFile, ...withoutDocument } = PRODUCTION_VALUES;
  assert.throws(() => renderSite(template, withoutDocument), /no value for the placeholder @OPENRPC_FILE@/);
  await nginxAccepts(rootSite);
  await nginxAccepts(renderSite(template, { ...PRODUCTION_VALUES, prefix: '/x<b>(1)=&' }));
});

test('mount prefixes that would break the configuration are refused', () => {
  for (const ok of ['', '/embedder', '/apps/embedder', '/x<img>', '/a.b~c-d_e']) assert.equal(checkPrefix(ok), ok);
  for (const bad of [
    '/embedder/',
    'embedder',
    '/',
    '//x',
    '/a b',
    '/a"b',
    "/a'b",
    '/a;b',
    '/a$host',
    '/a{b}',
    '/a#b',
    '/a?b',
    '/a%3C',
    '/a\\b',
    '/a\nb',
  ]) {
    assert.throws(() => checkPrefix(bad), /mount prefix/, JSON.stringify(bad));
  }
});
