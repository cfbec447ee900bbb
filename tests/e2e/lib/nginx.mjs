// nginx in front of the UI server and the daemon, from the project's own site template
// (deploy/nginx/velk-embedder-ui.conf.template). Runs unprivileged with everything it writes
// (pid, logs, temp files) inside one directory.

import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { basePathScriptHash, readPageParts } from '../../../tools/site-headers.mjs';
import { freePort, stopProcess, waitForListener } from './processes.mjs';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const SITE_TEMPLATE = path.join(REPO_ROOT, 'deploy/nginx/velk-embedder-ui.conf.template');
export const SHELL_HARNESS = path.join(REPO_ROOT, 'tests/support/shell-harness.html');
const NGINX = process.env.NGINX_BINARY ?? '/usr/sbin/nginx';

// Characters a mount prefix may hold: they need no quoting in the site file and mean the same to
// the browser, to nginx's location match and in the X-Forwarded-Prefix header. Markup characters
// such as < > ( ) = are allowed on purpose, so tests can mount the UI under a hostile prefix.
const PREFIX_RE = /^(\/[A-Za-z0-9._~!*()+,=:@<>&-]+)*$/;

/** Checks a mount prefix ('' for the root, else "/a/b" without a trailing slash). */
export function checkPrefix(prefix) {
  if (typeof prefix !== 'string' || !PREFIX_RE.test(prefix)) {
    throw new Error(
      `mount prefix ${JSON.stringify(prefix)} must be '' or "/name[/name...]" without a trailing "/", ` +
        'made of letters, digits and . _ ~ ! * ( ) + , = : @ < > & -',
    );
  }
  return prefix;
}

/**
 * The site file for the given values. At the root ('' prefix) there is no prefix to redirect, so
 * the redirect location is left out.
 */
export function renderSite(
  template,
  { listen, prefix, uiSocket, daemonPort, openrpcFile, securityHeaders, basePathScriptHash, extraLocations = '' },
) {
  checkPrefix(prefix);
  let text = template;
  if (prefix === '')
    text = text.replace(/\n[ \t]*# The prefix without its slash[^\n]*\n[ \t]*location = @PREFIX@ \{[^}]*\}\n/, '\n');
  const values = {
    LISTEN: listen,
    PREFIX: prefix,
    UI_SOCKET: uiSocket,
    DAEMON_PORT: String(daemonPort),
    OPENRPC_FILE: openrpcFile,
    SECURITY_HEADERS: securityHeaders,
    BASE_PATH_SCRIPT_HASH: basePathScriptHash,
    EXTRA_LOCATIONS: extraLocations,
  };
  return text.replace(/@([A-Z_]+)@/g, (whole, name) => {
    if (values[name] === undefined) throw new Error(`no value for the placeholder ${whole} of the nginx template`);
    return values[name];
  });
}

/**
 * The test-only location that serves the desktop-shell harness page at /__shell/harness.html. It
 * stands in for the shell, another program with scripts of its own, so its add_header leaves the
 * dashboard's security headers out.
 */
export function shellLocation(harnessFile = SHELL_HARNESS) {
  return [
    '    # Test only: the desktop-shell harness, on the same origin as the page.',
    '    location = /__shell/harness.html {',
    `        alias ${harnessFile};`,
    '        default_type text/html;',
    '        add_header Cache-Control no-store;',
    '    }',
  ].join('\n');
}

function mainConfig(dir) {
  // Started as root, nginx would hand its workers to "nobody", who cannot reach the socket in the
  // caller's private directory; workers keep the caller's user instead. Unprivileged, nginx
  // ignores the directive, so it is written only for root.
  const user = process.getuid?.() === 0 ? `user ${os.userInfo().username};\n` : '';
  return `# Generated: one nginx whose files all live in ${dir}.
${user}daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 512; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log ${dir}/access.log;
    client_body_temp_path ${dir}/tmp/client_body;
    proxy_temp_path ${dir}/tmp/proxy;
    fastcgi_temp_path ${dir}/tmp/fastcgi;
    uwsgi_temp_path ${dir}/tmp/uwsgi;
    scgi_temp_path ${dir}/tmp/scgi;
    include ${dir}/site.conf;
}
`;
}

/**
 * The site's values that come from a build (see builtSiteFiles in ui-server.mjs): the OpenRPC
 * document, the security headers, and the hash of the page's BASE_PATH script for `prefix`.
 */
async function builtSiteValues({ openrpcFile, securityHeaders, pageDir }, prefix) {
  for (const [file, what] of [
    [openrpcFile, 'OpenRPC document'],
    [securityHeaders, 'security headers'],
  ]) {
    await fs.access(file).catch(() => {
      throw new Error(`no ${what} at ${file}; build it first (make build)`);
    });
  }
  return { openrpcFile, securityHeaders, basePathScriptHash: basePathScriptHash(readPageParts(pageDir), prefix) };
}

/**
 * Starts nginx for one stack. `dir` must exist and belong to the caller; `port` 0 (default)
 * picks a free port, retrying if another process takes it first. `build` names the files a
 * build generated for the site (builtSiteFiles in ui-server.mjs). `editSite` may change the
 * template's text first, as an administrator edits the site for a setup of their own.
 * Returns { port, origin, dir, process, stop() }.
 */
export async function startNginx({
  dir,
  port = 0,
  prefix,
  uiSocket,
  daemonPort,
  build,
  shell = false,
  editSite = (text) => text,
}) {
  const built = await builtSiteValues(build, prefix);
  const template = editSite(await fs.readFile(SITE_TEMPLATE, 'utf8'));
  await fs.mkdir(path.join(dir, 'tmp'), { recursive: true });
  await fs.writeFile(path.join(dir, 'nginx.conf'), mainConfig(dir));
  const attempts = port === 0 ? 3 : 1;
  for (let attempt = 1; ; attempt++) {
    const chosen = port || (await freePort());
    const site = renderSite(template, {
      listen: `127.0.0.1:${chosen}`,
      prefix,
      uiSocket,
      daemonPort,
      ...built,
      extraLocations: shell ? shellLocation() : '',
    });
    await fs.writeFile(path.join(dir, 'site.conf'), site);
    try {
      return await launch(dir, chosen);
    } catch (err) {
      if (attempt >= attempts || !/Address already in use/.test(err.message)) throw err;
    }
  }
}

async function launch(dir, port) {
  const errorLog = path.join(dir, 'error.log');
  await fs.writeFile(errorLog, '');
  const child = spawn(NGINX, ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-e', errorLog], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const describe = async () => `${stderr}${await fs.readFile(errorLog, 'utf8').catch(() => '')}`;
  try {
    await waitForListener({ port, host: '127.0.0.1' }, { child, what: 'nginx', describe });
  } catch (err) {
    await stopProcess(child);
    throw err;
  }
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    dir,
    process: child,
    errorLog: () => fs.readFile(errorLog, 'utf8'),
    // SIGTERM is nginx's fast shutdown: workers drop open requests (hung ones included) and the
    // master waits for them, so no worker outlives the stack.
    stop: () => stopProcess(child, { signal: 'SIGTERM', graceMs: 5000 }),
  };
}
