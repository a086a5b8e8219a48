// The file panel with a remote folder of 20 000 entries, in headless Chromium against
// `vorpex --serve` and the rig's sshd: the time from the sftp_list reply reaching the page to
// its rows being painted, and from each filter keystroke to its paint. The same figures for
// 200 entries give the ratios that matter: a virtualised list paints 20 000 entries about as
// fast as 200. Runs with the end-to-end tests' playwright-core: `scripts/bench files_panel`,
// or with any build: cd tests/e2e && VORPEX_BIN=build/debug/vorpex node ../../bench/browser/files_panel_bench.mjs

import { execFile } from 'node:child_process';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser } from '../../tests/e2e/lib/browser.mjs';
import { startRig } from '../../tests/e2e/lib/rig.mjs';
import { startServer } from '../../tests/e2e/lib/server.mjs';

const run = promisify(execFile);
const ROUNDS = 7;

// Stamps every large socket message before the page's own handler sees it, so the page
// clock tells when a listing reply arrived.
function stampReplies() {
  const Native = window.Worker;
  window.__replies = [];
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        const { kind, data } = e.data;
        if (kind === 'message' && typeof data === 'string' && data.length > 4096 && data.includes('"entries"')) window.__replies.push(performance.now());
      });
    }
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

async function makeFolder(root, count) {
  const dir = path.join(root, `n${count}`);
  await mkdir(dir, { recursive: true });
  for (let i = 0; i < count; i += 500) {
    await Promise.all(Array.from({ length: Math.min(500, count - i) }, (_, j) => writeFile(path.join(dir, `file-${i + j}.log`), '')));
  }
  return dir;
}

// Lists the folder again and measures reply → the footer's count and the rows painted.
async function listOnce(page, count) {
  return page.evaluate(async (expected) => {
    const before = window.__replies.length;
    document.querySelector('button[aria-label="刷新"]').click();
    while (window.__replies.length === before) await new Promise((r) => setTimeout(r, 1));
    const arrived = window.__replies.at(-1);
    await new Promise((resolve) => {
      const check = () => (document.querySelector('.footer-count')?.textContent === `${expected} 项` && document.querySelector('[data-testid=file-row]') ? resolve() : requestAnimationFrame(check));
      check();
    });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - arrived;
  }, count);
}

// Types into the filter one key at a time; each key's time runs from its event to the paint after it.
async function typeFilter(page, text) {
  const field = page.getByPlaceholder('筛选当前目录');
  await field.fill('');
  await page.evaluate(() => {
    window.__keys = [];
    if (window.__keysWatched) return;
    window.__keysWatched = true;
    document.querySelector('.file-filter-input').addEventListener('input', (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - start), 0));
    });
  });
  await field.click();
  for (const [i, ch] of [...text].entries()) {
    await page.keyboard.press(ch);
    await page.waitForFunction((n) => window.__keys.length >= n, i + 1);
  }
  const keys = await page.evaluate(() => window.__keys);
  await field.fill('');
  return keys;
}

async function measure(page, dir, count) {
  await page.locator('.pane:not([hidden]) [data-testid=terminal-view] .xterm').click();
  await page.keyboard.type(`cd ${dir}`);
  await page.keyboard.press('Enter');
  await page.waitForFunction((p) => document.querySelector('[data-testid=breadcrumb]')?.title === p, dir, { timeout: 60_000 });
  const lists = [];
  for (let i = 0; i < ROUNDS; i++) lists.push(await listOnce(page, count));
  const keys = await typeFilter(page, 'file-1234');
  return { lists, keys };
}

async function main() {
  const rig = await startRig(['sshd']);
  const { stdout } = await run('getent', ['passwd', rig.sshd.user]);
  const [, , uid, gid, , home] = stdout.trim().split(':');
  const root = path.join(home, `vx-bench-${process.pid}`);
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const small = await makeFolder(root, 200);
    const large = await makeFolder(root, 20_000);
    await run('chown', ['-R', `${uid}:${gid}`, root]);
    await server.ipc('save_host', {
      id: null,
      input: { alias: 'bench', address: rig.sshd.host, port: rig.sshd.port, username: rig.sshd.user, authType: 'password', password: rig.sshd.password },
    });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(stampReplies);
    await page.goto(server.url);
    await page.locator('.host-library').getByRole('treeitem').first().dblclick();
    const trust = page.getByRole('dialog', { name: '确认主机身份' });
    await trust.getByRole('button', { name: '信任并连接' }).click({ timeout: 20_000 });
    await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === 'dot ok', null, { timeout: 20_000 });
    await page.getByRole('button', { name: '展开文件面板' }).click();
    await page.locator('[data-testid=breadcrumb]').waitFor();

    const a = await measure(page, small, 200);
    const b = await measure(page, large, 20_000);
    const ms = (x) => `${x.toFixed(1)} ms`;
    console.log(`reply → rows painted, 200 entries:    median ${ms(median(a.lists))}, p95 ${ms(p95(a.lists))}`);
    console.log(`reply → rows painted, 20 000 entries: median ${ms(median(b.lists))}, p95 ${ms(p95(b.lists))}`);
    console.log(`filter keystroke → paint, 200:        median ${ms(median(a.keys))}, p95 ${ms(p95(a.keys))}`);
    console.log(`filter keystroke → paint, 20 000:     median ${ms(median(b.keys))}, p95 ${ms(p95(b.keys))}`);
    console.log(`ratio 20 000 / 200: listing ${(median(b.lists) / median(a.lists)).toFixed(1)}×, keystroke ${(median(b.keys) / median(a.keys)).toFixed(1)}×`);
  } finally {
    await browser.close();
    await server.stop();
    await rig.stop();
    await rm(root, { recursive: true, force: true });
  }
}

await main();
