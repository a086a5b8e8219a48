// The desktop window on a private X display: the window itself, its buttons, the
// single instance, native dialogs, the clipboard, exiting, and storage across restarts.
// Without a display the same binary serves the page instead.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { missingDesktopTools, pageReport, setting, sleep, startApp, startDesktop, waitFor, windowProps, xdo } from './lib/desktop.mjs';
import { binaryPath } from './lib/server.mjs';

const run = promisify(execFile);
const testPage = fileURLToPath(new URL('./desktop-page/', import.meta.url));
const watcherScript = fileURLToPath(new URL('./lib/status_watcher.py', import.meta.url));
const dragSourceScript = fileURLToPath(new URL('./lib/drag_source.py', import.meta.url));
const missing = await missingDesktopTools();

async function geometry(desktop, id) {
  const out = await xdo(desktop, 'getwindowgeometry', '--shell', id);
  return Object.fromEntries(out.split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

async function netState(desktop, id) {
  return windowProps(desktop, id, '_NET_WM_STATE', 'WM_STATE');
}

// Clicks a point of the window given from its top right corner.
async function clickFromRight(desktop, id, fromRight, y) {
  const { WIDTH } = await geometry(desktop, id);
  await xdo(desktop, 'mousemove', '--window', id, String(WIDTH - fromRight), String(y), 'click', '1');
}

async function exitOf(app, timeoutMs = 20_000) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still running after ${timeoutMs} ms\n${app.stderr()}`)), timeoutMs);
  });
  try {
    return await Promise.race([app.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

async function isVisible(desktop, id) {
  return (await xdo(desktop, 'search', '--onlyvisible', '--name', '^Vorpex$').catch(() => '')).split('\n').includes(id);
}

async function dialogWindow(desktop, title, notWindow) {
  return waitFor(`the dialog "${title}"`, async () => {
    const ids = (await xdo(desktop, 'search', '--onlyvisible', '--name', title).catch(() => '')).split('\n');
    return ids.find((id) => id && id !== notWindow);
  });
}

// Answers the dialog named `title` (other than the main window) by typing into it, as a
// user would: real key presses to the focused window (GTK ignores sent events).
async function answerDialog(desktop, title, keys, notWindow = '') {
  const id = await dialogWindow(desktop, title, notWindow);
  await xdo(desktop, 'windowactivate', '--sync', id);
  await sleep(300);
  for (const k of keys) {
    if (k.startsWith('key:')) await xdo(desktop, 'key', k.slice(4));
    else await xdo(desktop, 'type', '--delay', '20', k);
    await sleep(200);
  }
}

describe('desktop window', { skip: missing ?? false }, () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => desktop?.stop());

  test('opens undecorated at 1280 x 800 with a 900 x 560 floor; its buttons and the close request work the window', async () => {
    const app = await startApp(desktop, 'frame');
    try {
      const props = await windowProps(desktop, app.window, 'WM_NAME', 'WM_NORMAL_HINTS', '_MOTIF_WM_HINTS');
      assert.match(props, /WM_NAME\(\w+\) = "Vorpex"/);
      assert.match(props, /minimum size: 900 by 560/);
      assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
      const { WIDTH, HEIGHT } = await geometry(desktop, app.window);
      assert.deepEqual([WIDTH, HEIGHT], [1280, 800]);

      assert.match(await windowProps(desktop, app.window, '_NET_WM_ICON'), /Icon \(128 x 128\)/);

      // The view starts white; the frame has painted once the title bar is dark. Set
      // VORPEX_SHOT_DIR to keep the screenshot and look at it.
      const shot = path.join(process.env.VORPEX_SHOT_DIR ?? desktop.home, 'desktop-frame.png');
      await waitFor('the painted frame', async () => {
        await run('import', ['-window', app.window, shot], { env: desktop.env });
        const { stdout } = await run('convert', [shot, '-crop', '1x1+640+20', '-format', '%[fx:luminance]', 'info:']);
        return Number(stdout) < 0.3;
      });

      await clickFromRight(desktop, app.window, 69, 20);
      await waitFor('maximised', async () => /MAXIMIZED_VERT/.test(await netState(desktop, app.window)));
      await clickFromRight(desktop, app.window, 69, 20);
      await waitFor('restored', async () => !/MAXIMIZED_VERT/.test(await netState(desktop, app.window)));

      // A press on the title bar that moves drags the window along.
      const before = await geometry(desktop, app.window);
      await xdo(desktop, 'mousemove', '--window', app.window, '400', '20', 'mousedown', '1');
      await sleep(300);
      for (let i = 1; i <= 5; i += 1) {
        await xdo(desktop, 'mousemove_relative', '--', '20', '16');
        await sleep(50);
      }
      await xdo(desktop, 'mouseup', '1');
      await waitFor('moved', async () => {
        const now = await geometry(desktop, app.window);
        return now.X - before.X >= 60 && now.Y - before.Y >= 40;
      });

      await clickFromRight(desktop, app.window, 115, 20);
      await waitFor('minimised', async () => /HIDDEN|Iconic/.test(await netState(desktop, app.window)));

      // A second start restores the minimised window and leaves.
      const second = await startApp(desktop, 'frame', { expectWindow: false });
      assert.equal((await exitOf(second)).code, 0, second.stderr());
      await waitFor('restored from minimised', async () => !/HIDDEN|Iconic/.test(await netState(desktop, app.window)));

      // The window manager's close goes to the page; with no tray to hide in, it quits.
      await sleep(300);
      await xdo(desktop, 'key', 'alt+F4');
      assert.equal((await exitOf(app)).code, 0, app.stderr());
    } finally {
      await app.stop();
    }
  });

  test('hands over to the running instance, answers dialogs and the clipboard, and keeps its storage', async () => {
    const env = { VORPEX_UI_DIR: testPage };
    const first = await startApp(desktop, 'page', { env });
    try {
      const page = await pageReport(first, 1);

      const visible = () => isVisible(desktop, first.window);
      assert.equal(await page.ipc('window_is_maximized'), false);
      assert.equal(await page.ipc('tray_available'), false, 'a bare X server has no tray');
      await page.ipc('window_hide');
      await waitFor('hidden', async () => !(await visible()));
      const second = await startApp(desktop, 'page', { env, expectWindow: false });
      assert.equal((await exitOf(second)).code, 0, second.stderr());
      await waitFor('shown again', visible);

      const files = await mkdtemp(path.join(tmpdir(), 'vorpex-dialog-'));
      try {
        await writeFile(path.join(files, 'id_test'), 'key');
        const opened = page.ipc('dialog_open', { title: '选择私钥文件', filters: [{ name: '全部', extensions: ['*'] }] });
        await answerDialog(desktop, '选择私钥文件', ['key:ctrl+l', `${files}/id_test`, 'key:Return']);
        assert.deepEqual(await opened, [`${files}/id_test`]);

        const cancelled = page.ipc('dialog_open', { title: '取消这个', multiple: true });
        await answerDialog(desktop, '取消这个', ['key:Escape']);
        assert.equal(await cancelled, null);

        const saved = page.ipc('dialog_save', { title: '导出主机', defaultName: 'hosts.json' });
        await answerDialog(desktop, '导出主机', ['key:ctrl+a', `${files}/out.json`, 'key:Return']);
        assert.equal(await saved, `${files}/out.json`);
      } finally {
        await rm(files, { recursive: true, force: true });
      }

      assert.equal(await page.ipc('read_clipboard_text'), null);
      const xclip = spawn('xclip', ['-selection', 'clipboard', '-loops', '1'], { env: desktop.env, stdio: ['pipe', 'ignore', 'ignore'] });
      xclip.stdin.end('剪贴板 text');
      await sleep(300);
      assert.equal(await page.ipc('read_clipboard_text'), '剪贴板 text');
      xclip.kill();

      await page.ipc('set_setting', { key: 'test.action', value: 'confirm' });
      await answerDialog(desktop, '^Vorpex$', ['key:Escape'], first.window);
      assert.equal(await waitFor('the confirm answer', () => setting(first.dataDir, 'test.answer')), 'false');

      assert.equal(await page.ipc('window_close'), null);
      assert.equal((await exitOf(first)).code, 0, first.stderr());
    } finally {
      await first.stop();
    }

    const again = await startApp(desktop, 'page', { env });
    try {
      const page = await pageReport(again, 2);
      assert.ok(page.origin.startsWith('http://127.0.0.1:'));
    } finally {
      await again.stop();
    }
  });

  test('a drag of thousands of files reaches the page as enter, over and one drop in physical pixels', async () => {
    const app = await startApp(desktop, 'drops', { env: { VORPEX_UI_DIR: testPage } });
    const source = spawn('/usr/bin/python3', [dragSourceScript, '3000', '/srv/dropped'], { env: desktop.env, stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await pageReport(app, 1);
      let ready = false;
      source.stdout.once('data', () => (ready = true));
      await waitFor('the drag source', () => ready);
      const sourceWindow = await dialogWindow(desktop, '^drag-source$');
      await xdo(desktop, 'windowmove', '--sync', sourceWindow, '0', '0');
      await xdo(desktop, 'windowmove', '--sync', app.window, '300', '150');
      await sleep(300);
      await xdo(desktop, 'mousemove', '--sync', '100', '100', 'mousedown', '1');
      for (let x = 120; x <= 900; x += 60) {
        await xdo(desktop, 'mousemove', '--sync', String(x), '400');
        await sleep(40);
      }
      await sleep(200);
      await xdo(desktop, 'mouseup', '1');

      const report = JSON.parse(await waitFor('the drop', () => setting(app.dataDir, 'test.drags')));
      const names = report.drags.map((d) => d.event.slice('window://drag-'.length));
      assert.equal(names[0], 'enter');
      assert.ok(names.includes('over'));
      assert.equal(names.at(-1), 'drop', names.join(' '));
      assert.ok(!names.includes('leave'), 'no leave before the drop');
      const drop = report.drags.at(-1);
      assert.equal(drop.paths, 3000);
      assert.equal(report.last, '/srv/dropped/f2999');
      // The pointer ended at (900, 400) on a screen where the view starts at (300, 150).
      assert.ok(Math.abs(drop.x - 600) <= 2 && Math.abs(drop.y - 250) <= 2, JSON.stringify(drop));
    } finally {
      source.kill();
      await app.stop();
    }
  });

  test('shows a tray icon where a status-notifier host exists; its secondary click shows the window', async () => {
    const watcher = spawn('/usr/bin/python3', [watcherScript], { env: desktop.env, stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = [];
    createInterface({ input: watcher.stdout }).on('line', (line) => lines.push(line));
    const app = await waitFor('the watcher', () => lines.includes('ready')).then(() =>
      startApp(desktop, 'tray', { env: { VORPEX_UI_DIR: testPage } }),
    );
    try {
      const page = await pageReport(app, 1);
      await waitFor('the tray', async () => (await page.ipc('tray_available')) === true);
      const [name, objectPath] = lines.find((line) => line !== 'ready').split(' ');
      await page.ipc('window_hide');
      await waitFor('hidden', async () => !(await isVisible(desktop, app.window)));
      await run('gdbus', ['call', '--session', '--dest', name, '--object-path', objectPath, '--method', 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0'], { env: desktop.env });
      await waitFor('shown from the tray', () => isVisible(desktop, app.window));
    } finally {
      await app.stop();
      watcher.kill();
    }
    assert.equal((await exitOf(app)).code, 0, app.stderr());
  });
});

test('without a display the binary serves the page, on the port it had before', async () => {
  const home = await mkdtemp(path.join(tmpdir(), 'vorpex-headless-'));
  const env = { ...process.env, VORPEX_DATA_DIR: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const serveOnce = async () => {
    const child = spawn(binaryPath(), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8').on('data', (c) => (stderr += c));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const line = await new Promise((resolve) => child.stdout.setEncoding('utf8').once('data', resolve));
    child.kill('SIGTERM');
    assert.equal(await exited, 0);
    assert.match(stderr, /没有可用的显示/);
    return /^http:\/\/127\.0\.0\.1:(\d+)\/#token=/.exec(line)[1];
  };
  try {
    const port = await serveOnce();
    assert.equal(await serveOnce(), port);
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});
