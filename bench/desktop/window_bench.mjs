// The desktop window against headless Chromium showing the same page: time from process
// start to the page's first painted frame, and the memory of every process involved
// (the back end and each WebKit helper; Chromium's browser, GPU, network and renderer),
// idle and with one terminal open to the rig's sshd. Figures and ratios only; nothing here
// passes or fails.
//   node bench/desktop/window_bench.mjs   (VORPEX_BIN: default build/bench/vorpex)

import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { addPasswordHost, launchBrowser, openInterface } from '../../tests/e2e/lib/browser.mjs';
import { startApp, startDesktop, sleep, waitFor, xdo } from '../../tests/e2e/lib/desktop.mjs';
import { startRig } from '../../tests/e2e/lib/rig.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const run = promisify(execFile);
process.env.VORPEX_BIN ??= path.join(repoRoot, 'build/bench/vorpex');
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const IDLE_MS = 5_000;
// Where the window with its terminal is kept for a look.
const TERMINAL_SHOT = path.join(tmpdir(), 'vorpex-window-terminal.png');

function children() {
  const byParent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      byParent.set(ppid, [...(byParent.get(ppid) ?? []), Number(entry)]);
    } catch {
      // the process ended while we looked
    }
  }
  return byParent;
}

// Proportional set size (shared pages split between their users), in MiB, per process.
function memoryOf(rootPid) {
  const byParent = children();
  const out = [];
  const visit = (pid) => {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const pss = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
      out.push({ name, pss });
    } catch {
      // gone
    }
    for (const child of byParent.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const total = (parts) => parts.reduce((sum, p) => sum + p.pss, 0);
const split = (parts) => parts.map((p) => `${p.name} ${p.pss.toFixed(1)}`).join(', ');

async function painted(desktop, id, shot) {
  try {
    await run('import', ['-window', id, shot], { env: desktop.env });
    const { stdout } = await run('convert', [shot, '-crop', '1x1+640+20', '-format', '%[fx:luminance]', 'info:']);
    return Number(stdout) < 0.3;
  } catch {
    return false;
  }
}

async function windowRound(desktop, round) {
  const started = performance.now();
  const app = await startApp(desktop, `bench-${round}`);
  await waitFor('the first frame', () => painted(desktop, app.window, path.join(desktop.home, 'shot.png')), 30_000, 20);
  const ms = performance.now() - started;
  await sleep(IDLE_MS);
  const memory = memoryOf(app.child.pid);
  await app.stop();
  return { ms, memory };
}

async function chromiumRound() {
  const server = await startServer();
  const started = performance.now();
  const browser = await launchBrowser();
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const ms = performance.now() - started;
  await sleep(IDLE_MS);
  const memory = [...memoryOf(server.process.pid), ...memoryOf(process.pid).filter((p) => /chrom/i.test(p.name))];
  await browser.close();
  await server.stop();
  return { ms, memory };
}

const ALIAS = 'bench-box';
const hostRow = (page, rig) =>
  page.locator('.host-library').getByRole('treeitem', { name: `${ALIAS}，${rig.sshd.user}@${rig.sshd.host}:${rig.sshd.port}`, exact: true });

async function openTerminal(page, rig) {
  await hostRow(page, rig).dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.waitFor({ timeout: 20_000 }).then(
    () => trust.getByRole('button', { name: '信任并连接' }).click(),
    () => {},
  );
  await page.locator('.statusbar .dot.ok').waitFor({ timeout: 20_000 });
}

// Seeds a profile through the page in serve mode (the host, its password in the vault and
// its trusted key) and tells where its row sits in a 1280 x 800 window.
async function seedProfile(desktop, profile, rig) {
  const env = { VORPEX_DATA_DIR: path.join(desktop.home, profile, 'data'), XDG_CONFIG_HOME: path.join(desktop.home, profile, 'config') };
  const server = await startServer({ env });
  const browser = await launchBrowser();
  try {
    const { page } = await openInterface(browser, server.url);
    await addPasswordHost(page, { alias: ALIAS, host: rig.sshd.host, port: rig.sshd.port, user: rig.sshd.user, password: rig.sshd.password });
    await openTerminal(page, rig);
    // Where the row sits once the host is also among the recent connections, as the window shows it.
    await page.reload();
    const box = await hostRow(page, rig).boundingBox();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  } finally {
    await browser.close();
    await server.stop();
  }
}

// The terminal is open once the server runs a shell for the rig's user.
async function remoteShells(rig) {
  const { stdout } = await run('ps', ['-u', rig.sshd.user, '-o', 'comm=']).catch(() => ({ stdout: '' }));
  return stdout.split('\n').filter((name) => name.trim() !== '' && !name.startsWith('sshd')).length;
}

async function windowTerminalRound(desktop, rig) {
  const row = await seedProfile(desktop, 'bench-terminal', rig);
  const app = await startApp(desktop, 'bench-terminal');
  await waitFor('the first frame', () => painted(desktop, app.window, path.join(desktop.home, 'shot.png')), 30_000, 20);
  await sleep(1_000);
  await xdo(desktop, 'mousemove', '--window', app.window, String(row.x), String(row.y));
  await xdo(desktop, 'click', '--repeat', '2', '--delay', '80', '1');
  await waitFor('the terminal session', async () => (await remoteShells(rig)) > 0, 60_000, 100);
  await sleep(IDLE_MS);
  await run('import', ['-window', app.window, TERMINAL_SHOT], { env: desktop.env });
  const memory = memoryOf(app.child.pid);
  await app.stop();
  return memory;
}

async function chromiumTerminalRound(rig) {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const { page } = await openInterface(browser, server.url);
    await addPasswordHost(page, { alias: ALIAS, host: rig.sshd.host, port: rig.sshd.port, user: rig.sshd.user, password: rig.sshd.password });
    await openTerminal(page, rig);
    await sleep(IDLE_MS);
    return [...memoryOf(server.process.pid), ...memoryOf(process.pid).filter((p) => /chrom/i.test(p.name))];
  } finally {
    await browser.close();
    await server.stop();
  }
}

function printMemory(label, wm, cm) {
  console.log(`memory ${label} (PSS): window ${total(wm).toFixed(1)} MiB [${split(wm)}]`);
  console.log(`${' '.repeat(label.length + 14)}headless Chromium + back end ${total(cm).toFixed(1)} MiB [${split(cm)}] (ratio ${(total(wm) / total(cm)).toFixed(2)})`);
}

const desktop = await startDesktop();
const rig = await startRig(['sshd']);
try {
  const windowRounds = [];
  const chromiumRounds = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    windowRounds.push(await windowRound(desktop, i));
    chromiumRounds.push(await chromiumRound());
  }
  const w = median(windowRounds.map((r) => r.ms));
  const c = median(chromiumRounds.map((r) => r.ms));
  console.log(`start to first painted frame: window ${w.toFixed(0)} ms, headless Chromium ${c.toFixed(0)} ms (ratio ${(w / c).toFixed(2)}), median of ${ROUNDS}`);
  printMemory('idle', windowRounds.at(-1).memory, chromiumRounds.at(-1).memory);
  printMemory('with one terminal', await windowTerminalRound(desktop, rig), await chromiumTerminalRound(rig));
  console.log(`the window with its terminal: ${TERMINAL_SHOT}`);
} finally {
  await rig.stop();
  await desktop.stop();
}
