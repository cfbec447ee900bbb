// Builds the Debian package from the release tree (cpack --preset release) into `dir` and returns
// the package's path.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const run = promisify(execFile);
export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export async function buildDeb(dir) {
  await run('cpack', ['--preset', 'release', '-B', dir], { cwd: REPO_ROOT });
  const built = (await fs.readdir(dir)).filter((f) => f.endsWith('.deb'));
  assert.equal(built.length, 1, `one package expected, got ${built}`);
  return path.join(dir, built[0]);
}
