// First paint of the page with its bundled fonts and theme artwork against the same page
// without them: a copy of ui/dist without the font manifest, served with the artwork
// switched off. Headless Chromium, a fresh context (no cache) per load, the two variants
// interleaved. Prints the first-contentful-paint medians and their ratio, the bytes
// fetched before the first paint and in all, and what the fonts and artwork fetched.
// Usage: scripts/bench first_paint, or node bench/browser/first_paint_bench.mjs with
// VORPEX_BIN as for the browser tests.

import { cp, mkdtemp, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../../tests/e2e/lib/browser.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const ROUNDS = 9;
// Long enough for the fonts and the artwork to arrive after the first paint.
const SETTLE_MS = 2500;

async function load(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.locator('.host-library').waitFor({ timeout: 15_000 });
  await page.waitForTimeout(SETTLE_MS);
  const m = await page.evaluate(() => {
    const paint = performance.getEntriesByName('first-contentful-paint')[0].startTime;
    const resources = performance.getEntriesByType('resource').map((e) => ({ name: new URL(e.name).pathname, start: e.startTime, size: e.encodedBodySize }));
    return { paint, document: performance.getEntriesByType('navigation')[0].encodedBodySize, resources };
  });
  await context.close();
  const sum = (list) => list.reduce((total, r) => total + r.size, 0);
  const font = (r) => r.name.startsWith('/fonts/');
  const artwork = (r) => /\/assets\/(cloud|peach|starry|mint)-(night|day)-.*\.png$/.test(r.name);
  const early = m.resources.filter((r) => r.start < m.paint);
  return {
    paint: m.paint,
    beforePaint: m.document + sum(early),
    total: m.document + sum(m.resources),
    fonts: sum(m.resources.filter(font)),
    fontFiles: m.resources.filter(font).length,
    fontFilesBeforePaint: early.filter((r) => font(r) && r.name.endsWith('.woff2')).length,
    artwork: sum(m.resources.filter(artwork)),
    artworkBeforePaint: early.filter(artwork).length,
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function summary(runs) {
  const keys = Object.keys(runs[0]);
  return Object.fromEntries(keys.map((k) => [k, Math.round(median(runs.map((r) => r[k])))]));
}

const dist = path.join(repoRoot, 'ui/dist');
const bare = await mkdtemp(path.join(tmpdir(), 'vorpex-bench-dist-'));
await cp(dist, bare, { recursive: true });
await rm(path.join(bare, 'fonts/manifest.json'), { force: true });
const servers = {
  with: await startServer({ env: { VORPEX_UI_DIR: dist } }),
  without: await startServer({ env: { VORPEX_UI_DIR: bare } }),
};
await servers.without.ipc('set_setting', { key: 'ui.artworkEnabled', value: '0' });
const browser = await launchBrowser();
const runs = { with: [], without: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const variant of round % 2 === 0 ? ['with', 'without'] : ['without', 'with']) runs[variant].push(await load(browser, servers[variant]));
  }
} finally {
  await browser.close();
  for (const server of Object.values(servers)) await server.stop();
  await rm(bare, { recursive: true, force: true });
}
const result = { with: summary(runs.with), without: summary(runs.without) };
console.log(JSON.stringify(result));
console.log(`first paint with / without fonts and artwork: ${(result.with.paint / result.without.paint).toFixed(2)} (medians of ${ROUNDS}; load average ${loadavg()[0].toFixed(1)})`);
