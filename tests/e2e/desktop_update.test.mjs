// An update applied in the desktop window: a copy of the update-enabled build
// (vorpex-updatable, 1.3.0) runs as the window on a private X display, the update to
// vorpex-next (1.4.0) is checked, downloaded and applied through the bridge of the
// window's page, and the window comes back as the new version in the same process (the
// program execs the new build), alone, answering the instance socket, with the user's
// hosts and the page's storage kept. Set VORPEX_SHOT_DIR to keep the window's screenshot.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, readFile, readdir, readlink } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { missingDesktopTools, pageReport, startApp, startDesktop, waitFor, xdo } from './lib/desktop.mjs';
import { binaryPath } from './lib/server.mjs';
import { startUpdateSource } from './lib/update_source.mjs';

const run = promisify(execFile);
const testPage = fileURLToPath(new URL('./desktop-page/', import.meta.url));
const build = path.dirname(binaryPath());
const missing = await missingDesktopTools();

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

// The processes running `program` (or a replaced copy of it), with their parents.
async function runningProgram(program) {
  const out = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const exe = await readlink(`/proc/${name}/exe`);
      if (!exe.startsWith(program)) continue;
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      out.push({ pid: Number(name), exe, ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return out;
}

// The windows titled like the main one, with the process each belongs to.
async function mainWindows(desktop) {
  const ids = (await xdo(desktop, 'search', '--onlyvisible', '--name', '^Vorpex$').catch(() => '')).split('\n').filter(Boolean);
  return Promise.all(ids.map(async (id) => ({ id, pid: Number(await xdo(desktop, 'getwindowpid', id)) })));
}

describe('an update applied in the desktop window', { skip: missing ?? false }, () => {
  let desktop;
  let source;
  before(async () => {
    [desktop, source] = await Promise.all([startDesktop(), startUpdateSource()]);
  });
  after(async () => {
    await source?.stop();
    await desktop?.stop();
  });

  test('restarts the window as the new version, alone, with the user data kept', { timeout: 180_000 }, async () => {
    await source.release(path.join(build, 'vorpex-next'), 'vorpex-1.4.0-linux-x86_64', '1.4.0');
    const program = path.join(desktop.home, 'bin', 'vorpex');
    await mkdir(path.dirname(program));
    await copyFile(path.join(build, 'vorpex-updatable'), program);
    const options = {
      program,
      env: {
        VORPEX_UI_DIR: testPage,
        VORPEX_TEST_UPDATE_ENDPOINT: source.url('/files/latest.json'),
        VORPEX_TEST_UPDATE_PUBKEY: source.pubkey,
        VORPEX_TEST_UPDATE_CA: source.caFile,
      },
    };
    const app = await startApp(desktop, 'update', options);
    try {
      const before = await pageReport(app, 1);
      assert.equal(before.version, '1.3.0');
      await before.ipc('save_host', { id: null, input: { alias: 'web-01', address: '10.0.0.1', port: 22, username: 'root', authType: 'password' } });
      assert.equal((await before.ipc('check_update')).version, '1.4.0');
      assert.equal(await before.ipc('download_update'), null);
      assert.equal(await before.ipc('apply_update'), null);

      // The page of the new build reports itself: a second launch of the same storage.
      const after = await pageReport(app, 2, 60_000);
      assert.equal(after.version, '1.4.0');
      assert.notEqual(after.token, before.token);
      assert.equal((await after.ipc('app_info')).version, '1.4.0');
      assert.deepEqual((await after.ipc('list_hosts', { search: null })).map((h) => h.alias), ['web-01']);
      assert.equal(await sha256(program), await sha256(path.join(build, 'vorpex-next')));
      assert.equal(existsSync(`${program}.old`), false, 'the replaced build is removed once the new one runs');

      // The old build's image is gone: the process that showed its window now runs the
      // new file, and no other process runs either build.
      assert.deepEqual(await runningProgram(program), [{ pid: app.child.pid, exe: program, ppid: process.pid }]);
      const windows = await waitFor('one main window', async () => {
        const found = await mainWindows(desktop);
        return found.length === 1 ? found : null;
      });
      assert.equal(windows[0].pid, app.child.pid);
      // The old window's web processes ended with it, not left as zombies of the new build.
      const children = (await run('ps', ['--ppid', String(app.child.pid), '-o', 'stat=,comm='])).stdout.trim().split('\n');
      assert.deepEqual(children.filter((line) => line.startsWith('Z')), [], children.join('\n'));

      const shot = path.join(process.env.VORPEX_SHOT_DIR ?? desktop.home, 'desktop-after-update.png');
      await run('import', ['-window', windows[0].id, shot], { env: desktop.env });

      // The instance socket is the new build's: a later start hands over to it and the
      // hidden window shows again.
      await after.ipc('window_hide');
      await waitFor('hidden', async () => (await mainWindows(desktop)).length === 0);
      const second = await startApp(desktop, 'update', { ...options, expectWindow: false });
      assert.deepEqual(await second.exited, { code: 0, signal: null }, second.stderr());
      await waitFor('shown by the hand-over', async () => (await mainWindows(desktop)).length === 1);

      assert.equal(await after.ipc('window_close'), null);
      assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderr());
    } finally {
      await app.stop();
    }
  });
});
