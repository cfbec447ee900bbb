// The Debian package, built by cpack from the release tree into a temporary directory and
// unpacked with dpkg-deb: its files, its control fields and dependencies, the pieces that must
// agree with each other (unit, its user, nginx site), the unit's sandbox rating, the unpacked
// program serving /health, the manual page, and lintian with errors failing the test.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { buildDeb, REPO_ROOT } from './lib/build-deb.mjs';

const run = promisify(execFile);
const SITE = path.join(REPO_ROOT, 'deploy/nginx/velk-embedder-ui.conf');
const REPO_UNIT = path.join(REPO_ROOT, 'deploy/velk-embedder-ui.service');

const NAME = 'velk-embedder-ui';
const PROGRAM = 'usr/bin/velk_embedder_ui';
const UNIT = 'usr/lib/systemd/system/velk-embedder-ui.service';
const SYSUSERS = 'usr/lib/sysusers.d/velk-embedder-ui.conf';
const CONFFILE_SITE = 'etc/nginx/sites-available/velk-embedder-ui.conf';
const SHARED_SITE = 'usr/share/velk-embedder-ui/nginx/velk-embedder-ui.conf';
const CONFFILE_HEADERS = 'etc/nginx/snippets/velk-embedder-ui-security-headers.conf';
const SHARED_HEADERS = 'usr/share/velk-embedder-ui/nginx/velk-embedder-ui-security-headers.conf';
const MAN_PAGE = 'usr/share/man/man1/velk_embedder_ui.1.gz';
const DOC = 'usr/share/doc/velk-embedder-ui';
// cpack --preset release packs the release tree.
const BUILD_DIR = path.join(REPO_ROOT, 'build/release');

let work; // temporary directory of this file's tests
let deb; // path of the built package
let root; // the package's files, unpacked
let control; // the package's control files, unpacked

before(async () => {
  work = await fs.mkdtemp(path.join(os.tmpdir(), 'velk-deb-'));
  deb = await buildDeb(path.join(work, 'out'));
  root = path.join(work, 'root');
  control = path.join(work, 'control');
  await run('dpkg-deb', ['-x', deb, root]);
  await run('dpkg-deb', ['-e', deb, control]);
});

after(async () => {
  if (work) await fs.rm(work, { recursive: true, force: true });
});

const read = (relative) => fs.readFile(path.join(root, relative), 'utf8');

// One field of the package's control file.
const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).stdout.trim();

test('the package is named by version and architecture and holds exactly the installed files, root-owned', async () => {
  const version = (await fs.readFile(path.join(REPO_ROOT, 'CMakeLists.txt'), 'utf8')).match(
    /project\(\S+ VERSION (\S+)/,
  )[1];
  const arch = (await run('dpkg', ['--print-architecture'])).stdout.trim();
  assert.equal(path.basename(deb), `${NAME}_${version}_${arch}.deb`);

  const expected = [
    CONFFILE_SITE,
    PROGRAM,
    UNIT,
    SYSUSERS,
    `${DOC}/changelog.gz`,
    `${DOC}/copyright`,
    `${DOC}/licenses/bootstrap-5.3.3.LICENSE`,
    `${DOC}/licenses/bootstrap-icons-1.13.1.LICENSE`,
    `${DOC}/licenses/unpoly-3.12.1.LICENSE`,
    MAN_PAGE,
    SHARED_SITE,
    'usr/share/velk-embedder-ui/openrpc.json',
    CONFFILE_HEADERS,
    SHARED_HEADERS,
  ];

  // dpkg-deb -c lines: mode, owner/group, size, date, time, ./path
  const entries = (await run('dpkg-deb', ['-c', deb])).stdout
    .trim()
    .split('\n')
    .map((line) => {
      const [mode, owner, , , , name] = line.split(/\s+/);
      return { mode, owner, name: name.replace(/^\.\//, '').replace(/\/$/, '') };
    });
  const files = entries.filter((e) => !e.mode.startsWith('d'));
  assert.deepEqual(files.map((e) => e.name).sort(), expected.sort());
  for (const e of entries) {
    const want = e.mode.startsWith('d') || e.name === PROGRAM ? /^[d-]rwxr-xr-x$/ : /^-rw-r--r--$/;
    assert.match(e.mode, want, e.name);
    assert.equal(e.owner, 'root/root', e.name);
  }

  const changelog = (await run('sh', ['-c', 'gzip -dc "$0" | head -1', path.join(root, DOC, 'changelog.gz')])).stdout;
  assert.ok(changelog.startsWith(`${NAME} (${version}) `), `changelog names version ${version}: ${changelog}`);
});

test('control: dpkg-shlibdeps found a dependency for every library the program links, the site and its headers are conffiles', async () => {
  assert.equal(await field('Package'), NAME);
  assert.ok((await field('Description')).split('\n').length > 2, 'a synopsis and a long description');
  const dependsField = await field('Depends');
  const depends = dependsField.split(',').map((d) => d.trim().split(/[\s(]/)[0]);

  const needed = [...(await run('objdump', ['-p', path.join(root, PROGRAM)])).stdout.matchAll(/NEEDED\s+(\S+)/g)].map(
    (m) => m[1],
  );
  assert.ok(needed.length > 3, `the program links shared libraries: ${needed}`);
  for (const library of needed) {
    const owner = (await run('dpkg', ['-S', `*/${library}`])).stdout.split('\n')[0].split(':')[0];
    // A library package may be depended on by a name it provides (libspdlog1.10-fmt9).
    const provides = (await run('dpkg-query', ['-W', '-f=${Provides}', owner])).stdout;
    const names = [
      owner,
      ...provides
        .split(',')
        .map((p) => p.trim().split(/[\s(]/)[0])
        .filter(Boolean),
    ];
    assert.ok(
      names.some((n) => depends.includes(n)),
      `${library} (from ${owner}) is covered by Depends: ${dependsField}`,
    );
  }

  assert.equal(await fs.readFile(path.join(control, 'conffiles'), 'utf8'), `/${CONFFILE_SITE}\n/${CONFFILE_HEADERS}\n`);
});

test('the site is the repository one, and the unit, its user and the site agree on a socket only they can reach', async () => {
  const site = await fs.readFile(SITE);
  assert.ok(
    site.equals(await fs.readFile(path.join(root, CONFFILE_SITE))),
    'the conffile site is deploy/nginx/velk-embedder-ui.conf',
  );
  assert.ok(
    site.equals(await fs.readFile(path.join(root, SHARED_SITE))),
    'the shared copy is deploy/nginx/velk-embedder-ui.conf',
  );
  // The site includes only its security headers, from their conffile: `apt remove` leaves
  // conffiles in place, so nginx still finds what the site includes while the administrator's link
  // to the site stays. The headers name the scripts of the page in the packaged program: they are
  // this build's, there and in the shared copy.
  const included = new Set([...site.toString().matchAll(/^\s*include (\S+);$/gm)].map((m) => m[1]));
  assert.deepEqual([...included], [`/${CONFFILE_HEADERS}`]);
  const built = await fs.readFile(path.join(BUILD_DIR, 'nginx/security-headers.conf'), 'utf8');
  assert.equal(await read(CONFFILE_HEADERS), built);
  assert.equal(await read(SHARED_HEADERS), built);

  const unit = await read(UNIT);
  assert.match(unit, new RegExp(`^ExecStart=/${PROGRAM}$`, 'm'));
  await fs.access(path.join(root, PROGRAM), fs.constants.X_OK);
  // Everything the repository's unit says, the installed one says too, in the same order.
  const settings = (text) => text.split('\n').filter((l) => l && !l.startsWith('#') && !l.startsWith('ExecStart='));
  const installed = settings(unit);
  let at = 0;
  for (const line of settings(await fs.readFile(REPO_UNIT, 'utf8'))) {
    at = installed.indexOf(line, at);
    assert.ok(at >= 0, `the installed unit keeps: ${line}`);
  }

  // The socket directory is the service's runtime directory (and the service directory inside it),
  // for its user and group only; the group, which nginx's user joins, may connect to the socket.
  const value = (key) => unit.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
  const socketDir = value('Environment=VELK_SOCKET_DIR');
  assert.equal(socketDir, `/run/${NAME}`);
  assert.equal(value('RuntimeDirectory'), `${NAME} ${NAME}/velk_embedder`);
  assert.equal(value('RuntimeDirectoryMode'), '0750');
  assert.equal(value('UMask'), '0007', 'the socket is for its user and group');
  assert.equal(value('User'), NAME);
  assert.equal(value('Group'), NAME);
  // Its logs go under HOME, its state directory.
  assert.equal(value('Environment=HOME'), `/var/lib/${NAME}`);
  assert.equal(value('StateDirectory'), NAME);
  assert.equal(value('StateDirectoryMode'), '0700');
  const sysusers = (await read(SYSUSERS)).split('\n').filter((l) => l && !l.startsWith('#'));
  assert.deepEqual(sysusers, [`u ${NAME} - "Velk Embedder dashboard server" /var/lib/${NAME}`, `m www-data ${NAME}`]);
  assert.match(site.toString(), new RegExp(`server unix:${socketDir}/velk_embedder/ui\\.sock;`));
});

test('the unpacked program serves /health on a temporary socket and exits 0 on SIGTERM', async () => {
  const socketDir = path.join(work, 'sockets');
  const socket = path.join(socketDir, 'velk_embedder/ui.sock');
  const server = spawn(path.join(root, PROGRAM), [], {
    env: { PATH: process.env.PATH, HOME: path.join(work, 'home'), VELK_SOCKET_DIR: socketDir, NO_COLOR: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  server.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    for (let i = 0; !(await fs.stat(socket).catch(() => null)); i++) {
      assert.ok(i < 100, `no socket after 10 s; stderr: ${stderr}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    const { status, body } = await new Promise((resolve, reject) => {
      http
        .get({ socketPath: socket, path: '/health' }, (res) => {
          let text = '';
          res.on('data', (d) => {
            text += d;
          });
          res.on('end', () => resolve({ status: res.statusCode, body: text }));
        })
        .on('error', reject);
    });
    assert.equal(status, 200);
    assert.equal(JSON.parse(body).status, 'ok');
  } finally {
    server.kill('SIGTERM');
  }
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
  assert.equal(await fs.stat(socket).catch(() => null), null, 'socket removed at exit');
});

test('systemd parses both units without a complaint: every key known, every value valid', async () => {
  // The copies point ExecStart at the unpacked program, so that a complaint can only be about the
  // unit itself.
  const program = path.join(root, PROGRAM);
  for (const [name, text] of [
    ['packaged', await read(UNIT)],
    ['repository', await fs.readFile(REPO_UNIT, 'utf8')],
  ]) {
    const copy = path.join(work, `${name}-check.service`);
    await fs.writeFile(copy, text.replace(/^ExecStart=.*$/m, `ExecStart=${program}`));
    const { stdout, stderr } = await run('systemd-analyze', ['verify', '--man=no', copy]);
    assert.equal(stdout + stderr, '', `${name} unit`);
  }
});

test('systemd rates the packaged unit\'s sandbox 2.0 or lower ("OK" or better)', async () => {
  const copy = path.join(work, 'rated.service');
  await fs.writeFile(copy, await read(UNIT));
  // --threshold=20: exits non-zero above an exposure of 2.0.
  const result = await run('systemd-analyze', ['security', '--offline=true', '--threshold=20', '--no-pager', copy], {
    cwd: work,
  }).catch((e) => e);
  const rating = `${result.stdout}`.match(/Overall exposure level for \S+: (\S+ \S+)/)?.[1];
  assert.equal(result.code ?? 0, 0, `rated ${rating}:\n${result.stdout}${result.stderr}`);
  assert.ok(rating, result.stdout);
});

test('the manual page renders without warnings', async () => {
  const { stdout, stderr } = await run('man', ['--warnings', '-l', path.join(root, MAN_PAGE)], {
    env: { ...process.env, MANWIDTH: '80', MAN_KEEP_FORMATTING: '' },
  });
  assert.equal(stderr, '');
  assert.match(stdout, /NAME\n\s+velk_embedder_ui - web dashboard server/);
});

test('lintian reports no error', async () => {
  // --fail-on error: warnings and notes are printed, only errors fail.
  const result = await run('lintian', ['--fail-on', 'error', deb]).catch((e) => e);
  if (result.stdout) console.log(result.stdout);
  assert.equal(result.code ?? 0, 0, `lintian failed:\n${result.stdout}${result.stderr}`);
});
