// Updates end to end with the update-enabled build (vorpex-updatable, 1.3.0) against a
// local HTTPS source offering vorpex-next (1.4.0): downloaded, verified and installed over
// a copy of the program in a temporary folder, which then runs as the new version; and the
// settings card and the update dialog in the browser through all their states.
// Set VORPEX_E2E_SHOTS to a folder to keep screenshots of the dialog's states.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { launchBrowser, watchProblems, shot } from './lib/browser.mjs';
import { binaryPath } from './lib/server.mjs';
import { startUpdateSource } from './lib/update_source.mjs';

const build = path.dirname(binaryPath());
const updatable = path.join(build, 'vorpex-updatable');
const next = path.join(build, 'vorpex-next');
const URL_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9A-Za-z_-]+)$/;

let source;
let browser;
const started = [];

before(async () => {
  source = await startUpdateSource();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const app of started) await app.stop();
  await source?.stop();
});

const sha256 = async (file) => createHash('sha256').update(await readFile(file)).digest('hex');

// A copy of the update-enabled program in its own folder, served; `launch()` resolves with
// each page URL it prints, the one after an update included.
async function startCopy() {
  const home = await mkdtemp(path.join(tmpdir(), 'vorpex-update-'));
  const program = path.join(home, 'bin', 'vorpex');
  await mkdir(path.dirname(program));
  await mkdir(path.join(home, 'config'), { mode: 0o700 });
  await copyFile(updatable, program);
  const child = spawn(program, ['--serve', '--port', '0'], {
    env: {
      ...process.env,
      VORPEX_DATA_DIR: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      VORPEX_TEST_UPDATE_ENDPOINT: source.url('/files/latest.json'),
      VORPEX_TEST_UPDATE_PUBKEY: source.pubkey,
      VORPEX_TEST_UPDATE_CA: source.caFile,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const urls = [];
  let waiting = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const match = URL_LINE.exec(line.trim());
    if (!match) return;
    urls.push({ url: line.trim(), origin: `http://127.0.0.1:${match[1]}`, token: match[2] });
    waiting?.();
  });
  const app = {
    program,
    stderr: () => stderr,
    async launch(n, timeoutMs = 30_000) {
      const deadline = Date.now() + timeoutMs;
      while (urls.length < n) {
        if (Date.now() > deadline) throw new Error(`no page URL number ${n}; stderr:\n${stderr}`);
        await new Promise((resolve) => {
          waiting = resolve;
          setTimeout(resolve, 200);
        });
      }
      return urls[n - 1];
    },
    async ipc(launch, cmd, args = {}) {
      const response = await fetch(`${launch.origin}/ipc/${cmd}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${launch.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const body = JSON.parse((await response.text()) || 'null');
      return { ok: response.status === 200, body };
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      await rm(home, { recursive: true, force: true });
    },
  };
  started.push(app);
  return app;
}

test('an update is downloaded, verified, installed over the program, and the new version runs', { timeout: 240_000 }, async () => {
  await source.release(next, 'vorpex-1.4.0-linux-x86_64', '1.4.0');
  const app = await startCopy();
  const first = await app.launch(1);
  assert.deepEqual(await app.ipc(first, 'apply_update'), { ok: false, body: { kind: 'unknown', message: '没有已下载的更新' } });
  const check = await app.ipc(first, 'check_update');
  assert.equal(check.ok, true, JSON.stringify(check.body));
  assert.deepEqual(
    { ...check.body, size: check.body.size > 0 },
    { version: '1.4.0', currentVersion: '1.3.0', notes: '修复了若干问题。\n提升了大文件传输速度。', date: '2025-03-07 9:05:00.0 +00:00:00', size: true },
  );
  assert.deepEqual(await app.ipc(first, 'download_update'), { ok: true, body: null });
  assert.deepEqual(await app.ipc(first, 'apply_update'), { ok: true, body: null });

  const second = await app.launch(2);
  assert.notEqual(second.token, first.token);
  const info = await app.ipc(second, 'app_info');
  assert.equal(info.body.version, '1.4.0');
  assert.equal(await sha256(app.program), await sha256(next));
  assert.equal(existsSync(`${app.program}.old`), false, 'the replaced build is removed once the new one runs');
  assert.equal(existsSync(`${app.program}.new`), false);
});

test('the update card and dialog in the browser, through every state', { timeout: 240_000 }, async () => {
  await source.release(next, 'vorpex-1.4.0-linux-x86_64', '1.4.0', '/slow/');
  const app = await startCopy();
  const launch = await app.launch(1);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watchProblems(page);
  await page.goto(launch.url);
  await page.getByTestId('app-version').waitFor({ timeout: 15_000 });

  await page.getByTestId('open-settings').click();
  const settings = page.getByRole('dialog', { name: '设置' });
  await settings.getByRole('button', { name: '安全与诊断', exact: true }).click();
  const card = settings.getByTestId('update-card');
  await card.getByText('启动约 30 秒后会自动静默检查一次').waitFor();
  await card.getByRole('button', { name: '检查更新' }).click();
  await card.getByText('发现新版本 v1.4.0').waitFor();
  assert.match(await card.textContent(), /当前 v1\.3\.0 · 发布于 2025-03-07 9:05:00\.0 \+00:00:00 · 安装包 \d+\.\d MB/);
  await shot(page, 'update-card-available.png');
  await card.getByRole('button', { name: '下载并安装' }).click();

  const dialog = page.getByRole('dialog', { name: '发现新版本' });
  await dialog.waitFor();
  // Its laid-out width: the box may still be scaled by the opening animation.
  assert.equal(await dialog.evaluate((el) => getComputedStyle(el).width), '460px');
  assert.match(await dialog.textContent(), /Vorpex 1\.3\.0 → 1\.4\.0（2025-03-07 9:05:00\.0 \+00:00:00 发布） · \d+\.\d MB/);
  await shot(page, 'update-dialog-idle.png');

  await dialog.getByRole('button', { name: '下载更新' }).click();
  await dialog.getByText(/正在后台下载 \d+%/).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await dialog.isVisible(), true, 'the dialog stays while downloading');
  await shot(page, 'update-dialog-downloading.png');

  const ready = page.getByRole('dialog', { name: '更新已就绪' });
  await ready.waitFor({ timeout: 120_000 });
  await ready.getByText('新版本已下载并通过签名校验').waitFor();
  await shot(page, 'update-dialog-ready.png');
  await ready.getByRole('button', { name: '重启以完成更新' }).click();
  await page.getByRole('dialog').getByText('正在启动安装器，请稍候…').waitFor();
  await shot(page, 'update-dialog-applying.png');

  const second = await app.launch(2);
  assert.equal((await app.ipc(second, 'app_info')).body.version, '1.4.0');
  // Whatever the page said after its back end went away is not a fault of the page.
  assert.deepEqual(problems.filter((p) => !p.includes('WebSocket') && !p.includes('Failed to load')), []);
  await page.close();
});

test('a failed check shows its title, detail and advice on the card', { timeout: 120_000 }, async () => {
  const app = await startCopy();
  const launch = await app.launch(1);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(launch.url);
  await page.getByTestId('app-version').waitFor({ timeout: 15_000 });
  await page.getByTestId('open-settings').click();
  const settings = page.getByRole('dialog', { name: '设置' });
  await settings.getByRole('button', { name: '安全与诊断', exact: true }).click();
  const card = settings.getByTestId('update-card');
  // The source is gone: nothing listens on its port any more.
  await source.stop();
  source = null;
  await card.getByRole('button', { name: '检查更新' }).click();
  await card.getByText('无法连接更新源', { exact: true }).waitFor({ timeout: 30_000 });
  assert.match(await card.textContent(), /无法连接更新源：.*检查网络连通性和更新源地址.*检查于 \d\d:\d\d:\d\d/);
  await shot(page, 'update-card-error.png');
  await page.close();
});
