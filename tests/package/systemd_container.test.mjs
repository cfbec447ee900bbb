// The package under a real systemd: this machine's own system booted in a throw-away container
// (lib/container.mjs), the package installed there with dpkg, the service started with
// systemctl and reached through nginx with the packaged site, its sandbox tried from inside, the
// service stopped, the package removed while the service runs (the service stopped first, nginx
// still accepting its configuration) and then purged.
// Skipped, saying why, where no container can be booted.

import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { buildDeb } from './lib/build-deb.mjs';
import { Container, ContainerUnavailable, containerUnavailable } from './lib/container.mjs';

const NAME = 'velk-embedder-ui';
const SOCKET = `/run/${NAME}/velk_embedder/ui.sock`;
const PROBE = '/usr/local/libexec/velk-sandbox-probe';
const PROBE_OUTPUT = '/var/log/velk-sandbox-probe.out';
// Another local account, with a home and a file anyone may read, were it not for the sandbox.
const OTHER_USER = 'velk-probe-user';
// A directory anyone may write to, outside the service's own.
const OPEN_DIR = '/srv/velk-probe-open';
// A non-loopback address inside the container's network, where nginx answers.
const OTHER_ADDRESS = '192.0.2.1';

let skipReason = containerUnavailable();
let work;
let container;

before(async () => {
  if (skipReason) return;
  work = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-container-test-'));
  const deb = await buildDeb(path.join(work, 'out'));
  try {
    container = await Container.boot();
  } catch (error) {
    if (!(error instanceof ContainerUnavailable)) throw error;
    skipReason = `no container can be booted here: ${error.message}`;
    return;
  }
  await fs.copyFile(deb, container.path('/var/cache/velk-embedder-ui.deb'));
});

after(async () => {
  container?.teardown();
  if (work) await fs.rm(work, { recursive: true, force: true });
});

// Runs `script` with bash inside the container.
const sh = (script, options) => container.exec(['bash', '--norc', '--noprofile', '-c', script], options);

// True when the test cannot run here; the test is then reported as skipped with the reason.
function unavailable(t) {
  if (skipReason) t.skip(skipReason);
  return Boolean(skipReason);
}

test('the package installs: the service has a user of its own, whose group nginx joins', async (t) => {
  if (unavailable(t)) return;
  await container.exec(['dpkg', '-i', '/var/cache/velk-embedder-ui.deb']);
  const user = (await container.exec(['getent', 'passwd', NAME])).stdout.trim().split(':');
  assert.notEqual(user[2], '0', 'not root');
  assert.equal(user[5], `/var/lib/${NAME}`);
  assert.equal((await container.exec(['id', '-nG', 'www-data'])).stdout.trim().split(' ').includes(NAME), true);
  const load = await container.exec(['systemctl', 'show', '-P', 'LoadState', `${NAME}.service`]);
  assert.equal(load.stdout.trim(), 'loaded');
});

// The probe prints "<action> yes|no", whether each action succeeded.
const PROBE_SCRIPT = `#!/bin/bash
try() { local name=$1; shift; if "$@" >/dev/null 2>&1; then echo "$name yes"; else echo "$name no"; fi; }
try read-other-home cat /home/${OTHER_USER}/secret
try write-open-dir touch ${OPEN_DIR}/probe
try write-state-dir touch /var/lib/${NAME}/probe
try write-runtime-dir touch /run/${NAME}/velk_embedder/probe
try see-other-processes test -e /proc/1/cmdline
try new-user-namespace unshare --user true
# A refused address drops the packets: the connection would wait for its SYN's retries.
try loopback-tcp timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/8080'
try other-tcp timeout 5 bash -c 'exec 3<>/dev/tcp/${OTHER_ADDRESS}/8081'
try no-capability-at-all grep -Eq '^CapBnd:\\s+0+$' /proc/self/status
`;

const parseProbe = (text) =>
  Object.fromEntries(
    text
      .trim()
      .split('\n')
      .map((line) => line.split(' ')),
  );

test("in the unit's sandbox the server's user cannot read another user's home, write outside its directories, see other processes or leave loopback", async (t) => {
  if (unavailable(t)) return;
  await fs.mkdir(path.dirname(container.path(PROBE)), { recursive: true });
  await fs.writeFile(container.path(PROBE), PROBE_SCRIPT, { mode: 0o755 });
  await sh(`set -e
    useradd --create-home ${OTHER_USER}
    echo secret > /home/${OTHER_USER}/secret
    chmod 755 /home/${OTHER_USER}; chmod 644 /home/${OTHER_USER}/secret
    mkdir -p ${OPEN_DIR}; chmod 1777 ${OPEN_DIR}
    ip address add ${OTHER_ADDRESS}/32 dev lo
    echo 'server { listen ${OTHER_ADDRESS}:8081; return 204; }' > /etc/nginx/conf.d/velk-probe.conf
    ln -sf /etc/nginx/sites-available/${NAME}.conf /etc/nginx/sites-enabled/
    nginx -t -q
    systemctl restart nginx`);

  // The packaged unit with the probe in place of the server: the same sandbox, started by systemd.
  const unit = await fs.readFile(container.path(`/lib/systemd/system/${NAME}.service`), 'utf8');
  const probeUnit = unit
    .replace(/^ExecStart=.*$/m, `ExecStart=${PROBE}\nStandardOutput=truncate:${PROBE_OUTPUT}`)
    .replace(/^Type=simple$/m, 'Type=oneshot')
    .replace(/^Restart.*\n/gm, '');
  assert.notEqual(probeUnit, unit);
  await fs.writeFile(container.path('/etc/systemd/system/velk-sandbox-probe.service'), probeUnit);
  await container.exec(['systemctl', 'daemon-reload']);
  await container.exec(['systemctl', 'start', 'velk-sandbox-probe.service']);
  const sandboxed = parseProbe(await fs.readFile(container.path(PROBE_OUTPUT), 'utf8'));
  // The same user without the sandbox: each denial above is the sandbox's, not the file modes'.
  const plain = parseProbe(
    (await container.exec(['setpriv', `--reuid=${NAME}`, `--regid=${NAME}`, '--init-groups', PROBE])).stdout,
  );

  assert.deepEqual(sandboxed, {
    'read-other-home': 'no',
    'write-open-dir': 'no',
    'write-state-dir': 'yes',
    'write-runtime-dir': 'yes',
    'see-other-processes': 'no',
    'new-user-namespace': 'no',
    'loopback-tcp': 'yes',
    'other-tcp': 'no',
    'no-capability-at-all': 'yes',
  });
  for (const action of ['read-other-home', 'write-open-dir', 'see-other-processes', 'other-tcp']) {
    assert.equal(plain[action], 'yes', `without the sandbox, ${action} works: the check can fail`);
  }
  assert.equal(plain['no-capability-at-all'], 'no');
});

// One HTTP/1.0 GET from inside the container: status code and body.
async function get(url) {
  const { hostname: host, port, pathname } = new URL(url);
  const { stdout } = await sh(
    `exec 3<>/dev/tcp/${host}/${port} && printf 'GET ${pathname} HTTP/1.0\\r\\nHost: ${host}:${port}\\r\\n\\r\\n' >&3 && cat <&3`,
  );
  const [head, body] = stdout.split('\r\n\r\n');
  return { status: Number(head.split(' ')[1]), body };
}

test('systemctl starts the service, and nginx with the packaged site serves /embedder/health from a socket no other account can reach', async (t) => {
  if (unavailable(t)) return;
  await container.exec(['systemctl', 'start', `${NAME}.service`]);
  assert.equal((await container.exec(['systemctl', 'is-active', `${NAME}.service`])).stdout.trim(), 'active');
  // The socket appears once the server has bound it.
  await sh(`for i in $(seq 100); do test -S ${SOCKET} && exit 0; sleep 0.1; done; exit 1`);

  const { status, body } = await get('http://127.0.0.1:8080/embedder/health');
  assert.equal(status, 200, body);
  assert.equal(JSON.parse(body).status, 'ok');
  // The sandbox lets the server make the sealed memory copy that large bodies are sent from.
  const pid = (
    await container.exec(['systemctl', 'show', '-p', 'MainPID', '--value', `${NAME}.service`])
  ).stdout.trim();
  const descriptors = (await sh(`ls -l /proc/${pid}/fd`)).stdout;
  assert.match(descriptors, / -> \/memfd:velk-builtin \(deleted\)$/m, descriptors);

  const modes = (
    await container.exec(['stat', '-c', '%A %U %G %n', `/run/${NAME}`, `/run/${NAME}/velk_embedder`, SOCKET])
  ).stdout
    .trim()
    .split('\n');
  assert.deepEqual(modes, [
    `drwxr-x--- ${NAME} ${NAME} /run/${NAME}`,
    `drwxr-x--- ${NAME} ${NAME} /run/${NAME}/velk_embedder`,
    `srwxrwx--- ${NAME} ${NAME} ${SOCKET}`,
  ]);
  const other = await container.exec(
    ['setpriv', `--reuid=${OTHER_USER}`, `--regid=${OTHER_USER}`, '--init-groups', 'test', '-x', `/run/${NAME}`],
    {
      check: false,
    },
  );
  assert.notEqual(other.code, 0, 'another account cannot enter the socket directory');
});

test('systemctl stop ends the service in order: the socket is removed, the exit status is 0, and the logs were written', async (t) => {
  if (unavailable(t)) return;
  await container.exec(['systemctl', 'stop', `${NAME}.service`]);
  const shown = (await container.exec(['systemctl', 'show', '-p', 'Result', '-p', 'ExecMainStatus', `${NAME}.service`]))
    .stdout;
  assert.match(shown, /^Result=success$/m);
  assert.match(shown, /^ExecMainStatus=0$/m);
  // --all prints lines with control characters as they are, not as "blob data".
  const journal = (await container.exec(['journalctl', '--no-pager', '--all', '-o', 'cat', '-u', `${NAME}.service`]))
    .stdout;
  assert.match(journal, /Received SIGTERM, shutting down\.\.\./);
  assert.ok(!journal.includes('\x1b'), 'no colour codes (escape sequences) in the journal');
  assert.ok(journal.includes(`Cleaning up socket: ${SOCKET}`), journal);
  // Nothing the sandbox refused made the server complain (its log files included).
  assert.doesNotMatch(journal, /\b(WARN|ERROR)\b|velk-logger: write failed/);
  const logs = await container.exec(['find', `/var/lib/${NAME}/velk/var/logs`, '-type', 'f', '-size', '+0']);
  assert.notEqual(logs.stdout.trim(), '', 'the server wrote its log files');
  assert.equal((await container.exec(['test', '-e', SOCKET], { check: false })).code, 1, 'socket removed');
});

// The files apt remove keeps: the site and what it includes, and the administrator's link to it.
const SITE = `/etc/nginx/sites-available/${NAME}.conf`;
const SITE_HEADERS = `/etc/nginx/snippets/${NAME}-security-headers.conf`;
const SITE_LINK = `/etc/nginx/sites-enabled/${NAME}.conf`;
// Whether a file is there; a link counts even when it leads nowhere.
const exists = async (file) => (await sh(`test -e ${file} || test -L ${file}`, { check: false })).code === 0;
// nginx -t, failing with nginx's reason.
const nginxAccepts = () => container.exec(['nginx', '-t', '-q']);

test("apt remove keeps the site and what it includes: nginx accepts its configuration with the administrator's link to the site and without it", async (t) => {
  if (unavailable(t)) return;
  // Removed while the service runs: the package stops it rather than leave it serving from a
  // deleted program.
  // The package asks invoke-rc.d's policy before it stops anything, as Debian's packages do; an
  // image built for containers may carry a policy that refuses everything, which a host has not.
  await container.exec(['rm', '-f', '/usr/sbin/policy-rc.d']);
  await container.exec(['systemctl', 'start', `${NAME}.service`]);
  await container.exec(['env', 'DEBIAN_FRONTEND=noninteractive', 'apt-get', 'remove', '--yes', NAME]);
  const state = await container.exec(['systemctl', 'is-active', `${NAME}.service`], { check: false });
  assert.equal(state.stdout.trim(), 'inactive', 'the service was stopped before its program went');
  assert.equal((await container.exec(['pgrep', '-x', 'velk_embedder_ui'], { check: false })).code, 1, 'no server runs');
  assert.equal(await exists('/usr/bin/velk_embedder_ui'), false, 'the program is gone');
  assert.equal(await exists(`/usr/share/${NAME}`), false, 'the shared files are gone');
  for (const file of [SITE, SITE_HEADERS]) assert.equal(await exists(file), true, `${file} stays`);

  assert.equal((await container.exec(['readlink', SITE_LINK])).stdout.trim(), SITE);
  await nginxAccepts();
  await container.exec(['mv', SITE_LINK, '/root/site-link']);
  try {
    await nginxAccepts();
  } finally {
    await container.exec(['mv', '/root/site-link', SITE_LINK]);
  }
});

test("apt purge removes the site, its headers, the link left pointing at the site and the service's state directory, and leaves its system user", async (t) => {
  if (unavailable(t)) return;
  const stateDir = `/var/lib/${NAME}`;
  await container.exec(['test', '-d', stateDir]);
  // Another site's link is not the package's to touch.
  const otherLink = '/etc/nginx/sites-enabled/velk-other.conf';
  await sh(`: > /etc/nginx/sites-available/velk-other.conf && ln -s ../sites-available/velk-other.conf ${otherLink}`);
  await container.exec(['env', 'DEBIAN_FRONTEND=noninteractive', 'apt-get', 'purge', '--yes', NAME]);
  for (const file of [SITE, SITE_HEADERS, SITE_LINK, stateDir]) {
    assert.equal(await exists(file), false, `${file} is gone`);
  }
  assert.equal(await exists(otherLink), true, "the other site's link stays");
  await nginxAccepts();
  assert.equal((await container.exec(['getent', 'passwd', NAME])).stdout.split(':')[0], NAME, 'the user stays');
});
