// How fast the page starts in headless Chromium against `vorpex --serve` with 20 saved hosts:
// the first contentful paint and the frame ready (the host library painted after the start
// screen), from navigation, median of rounds, each in a fresh browser context so nothing comes
// from a cache; with the scripts and styles fetched before the frame was ready. Then a later
// launch as a browser or WebView2 sees it: one profile on disk that has opened the page before,
// each start in a page of its own, so the scripts and their compiled code may come from its cache.
// Usage: scripts/bench page_start, or with any build:
//   cd tests/e2e && VORPEX_BIN=build/debug/vorpex node ../../bench/browser/page_start_bench.mjs

import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, launchProfile } from '../../tests/e2e/lib/browser.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const ROUNDS = Number(process.env.VORPEX_BENCH_ROUNDS ?? 11);
const HOSTS = 20;

// Installed before the page's own code: the time of the first animation frame in which the
// host library exists, the frame that paints it.
function watchFrame() {
  const check = (now) => {
    if (document.querySelector('.frame .host-library')) window.__frameReady = now;
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startOnce(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    return await startIn(context, url);
  } finally {
    await context.close();
  }
}

async function startIn(context, url) {
  const page = await context.newPage();
  try {
    await page.addInitScript(watchFrame);
    await page.goto(url);
    await page.waitForFunction(() => window.__frameReady !== undefined, null, { timeout: 30_000 });
    return await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      const ready = window.__frameReady;
      const assets = performance
        .getEntriesByType('resource')
        .filter((r) => /\.(js|css)$/.test(new URL(r.name).pathname) && r.responseEnd <= ready)
        .map((r) => ({ name: new URL(r.name).pathname.split('/').pop(), bytes: r.encodedBodySize }));
      return { fcp: paint ? paint.startTime : NaN, ready, assets };
    });
  } finally {
    await page.close();
  }
}

// Starts in one profile kept on disk; the first starts fill its cache and are not counted (the
// engine keeps a script's compiled code once the script has run from the cache).
async function laterLaunches(url, rounds) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vorpex-profile-'));
  const context = await launchProfile(dir, { width: 1280, height: 800 });
  try {
    for (let i = 0; i < 3; i++) await startIn(context, url);
    const runs = [];
    for (let i = 0; i < rounds; i++) runs.push(await startIn(context, url));
    return runs;
  } finally {
    await context.close();
    await rm(dir, { recursive: true, force: true });
  }
}

async function main() {
  const load = os.loadavg();
  const server = await startServer({ env: { VORPEX_UI_DIR: process.env.VORPEX_UI_DIR ?? path.join(repoRoot, 'ui/dist') } });
  const browser = await launchBrowser();
  try {
    for (let i = 0; i < HOSTS; i++) {
      await server.ipc('save_host', {
        id: null,
        input: { alias: `host-${i}`, address: `10.0.0.${i + 1}`, port: 22, username: 'ops', authType: 'password', password: 'x' },
      });
    }
    // The first start warms the browser and the back end; it is not counted.
    await startOnce(browser, server.url);
    const runs = [];
    for (let i = 0; i < ROUNDS; i++) runs.push(await startOnce(browser, server.url));
    const kb = (bytes) => `${(bytes / 1024).toFixed(0)} KB`;
    const assets = runs[0].assets;
    console.log(`before the frame was ready: ${assets.map((a) => `${a.name} ${kb(a.bytes)}`).join(', ')}; ${kb(assets.reduce((n, a) => n + a.bytes, 0))} in all`);
    const fcp = median(runs.map((r) => r.fcp));
    const ready = median(runs.map((r) => r.ready));
    console.log(`first contentful paint: median ${fcp.toFixed(0)} ms (goal ≤ 300 ms)`);
    console.log(`frame ready:            median ${ready.toFixed(0)} ms (goal ≤ 500 ms)`);
    const later = await laterLaunches(server.url, ROUNDS);
    const laterFcp = median(later.map((r) => r.fcp));
    const laterReady = median(later.map((r) => r.ready));
    console.log(`a later launch, the profile's cache kept: first contentful paint ${laterFcp.toFixed(0)} ms, frame ready ${laterReady.toFixed(0)} ms`);
  } finally {
    await browser.close();
    await server.stop();
    console.log(`load average: ${load[0].toFixed(1)} at the start, ${os.loadavg()[0].toFixed(1)} at the end; ${ROUNDS} rounds`);
  }
}

await main();
