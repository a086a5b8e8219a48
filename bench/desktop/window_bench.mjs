// The desktop window against headless Chromium showing the same page: time from process
// start to the page's first painted frame, and the memory of every process involved
// (the back end and each WebKit helper; Chromium's browser, GPU, network and renderer).
// Figures and ratios only; nothing here passes or fails.
//   node bench/desktop/window_bench.mjs   (VORPEX_BIN: default build/bench/vorpex)

import { execFile } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser } from '../../tests/e2e/lib/browser.mjs';
import { startApp, startDesktop, sleep, waitFor } from '../../tests/e2e/lib/desktop.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const run = promisify(execFile);
process.env.VORPEX_BIN ??= path.join(repoRoot, 'build/bench/vorpex');
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const IDLE_MS = 5_000;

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

const desktop = await startDesktop();
try {
  const windowRounds = [];
  const chromiumRounds = [];
  for (let i = 0; i < ROUNDS; i += 1) {
    windowRounds.push(await windowRound(desktop, i));
    chromiumRounds.push(await chromiumRound());
  }
  const w = median(windowRounds.map((r) => r.ms));
  const c = median(chromiumRounds.map((r) => r.ms));
  const wm = windowRounds.at(-1).memory;
  const cm = chromiumRounds.at(-1).memory;
  console.log(`start to first painted frame: window ${w.toFixed(0)} ms, headless Chromium ${c.toFixed(0)} ms (ratio ${(w / c).toFixed(2)}), median of ${ROUNDS}`);
  console.log(`memory idle (PSS): window ${total(wm).toFixed(1)} MiB [${split(wm)}]`);
  console.log(`                   headless Chromium + back end ${total(cm).toFixed(1)} MiB [${split(cm)}] (ratio ${(total(wm) / total(cm)).toFixed(2)})`);
} finally {
  await desktop.stop();
}
