// Typing latency of the remote editor in a 200 000-line document, in headless Chromium
// against `vorpex --serve` with the page built in ui/dist. The document comes back as a
// restored editor tab, so no server file is needed. Each keystroke is timed from its
// keydown to the end of the frame that shows it; prints p50, p99 and max per run.
// Usage: scripts/bench editor_typing, or node bench/browser/editor_typing_bench.mjs with
// VORPEX_BIN as for the browser tests.

import path from 'node:path';
import { launchBrowser } from '../../tests/e2e/lib/browser.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const LINES = 200_000;
const KEYS = 300;

function documentText(lines, lineWidth) {
  const pad = 'x'.repeat(Math.max(0, lineWidth - 16));
  return Array.from({ length: lines }, (_, i) => `key${i}=${pad}`.slice(0, lineWidth)).join('\n') + '\n';
}

function storedTabs(text, softLimitMode) {
  const baseline = { size: text.length, mtime: 1, sha256: '0'.repeat(64) };
  const meta = {
    path: '/srv/big.properties', encoding: 'utf-8', eol: 'lf', bom: false, mixedEol: false, language: 'properties',
    readOnly: false, needsElevation: false, mode: 33188, uid: 0, gid: 0, baseline, softLimitMode, contentBase64: '', warning: null,
  };
  return {
    open: { activeIndex: 0, tabs: [{ hostId: 1, alias: 'bench', username: 'u', address: '127.0.0.1', port: 1 }] },
    editor: { tabs: [{ sessionId: 'gone', hostId: 1, alias: 'bench', meta, text: '', savedText: text, baseline, dirty: false }] },
  };
}

// Installed in the page: keydown time to the frame after it, per key.
function installProbe() {
  window.__latencies = [];
  document.addEventListener('keydown', () => {
    const start = performance.now();
    requestAnimationFrame(() => setTimeout(() => window.__latencies.push(performance.now() - start), 0));
  }, true);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Keys come 50 ms apart, a fast typist's 20 a second: keys sent faster than frames would time
// the queue they build, not a keystroke.
async function typeAt(page, where) {
  await page.keyboard.press(where);
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.press(i % 40 === 39 ? 'Enter' : 'a');
    await page.waitForTimeout(i % 25 === 0 ? 350 : 50);
  }
}

async function run(server, browser, lines, lineWidth, softLimit) {
  const text = documentText(lines, lineWidth);
  const stored = storedTabs(text, softLimit);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await page.evaluate(({ open, editor }) => {
    localStorage.setItem('vorpex.open_tabs', JSON.stringify(open));
    localStorage.setItem('vorpex.editor_tabs', JSON.stringify(editor));
  }, stored);
  await page.reload();
  await page.locator('.cm-content').waitFor({ timeout: 60_000 });
  await page.evaluate(installProbe);
  await page.evaluate(() => document.querySelector('.cm-content').focus());
  await typeAt(page, 'Control+Home');
  await typeAt(page, 'Control+End');
  const all = await page.evaluate(() => window.__latencies.slice(2));
  await page.close();
  const sorted = [...all].sort((a, b) => a - b);
  const mib = (text.length / 1048576).toFixed(1);
  console.log(
    `${lines} lines, ${mib} MiB, ${softLimit ? 'reduced mode' : 'full mode'}: ${sorted.length} keys, ` +
      `p50 ${percentile(sorted, 50).toFixed(1)} ms, p99 ${percentile(sorted, 99).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`,
  );
}

// The same typing in a 100-line document: what the machine itself costs per key.
const REFERENCE_LINES = 100;
const server = await startServer({ env: { VORPEX_UI_DIR: path.join(repoRoot, 'ui/dist') } });
const browser = await launchBrowser();
try {
  await run(server, browser, REFERENCE_LINES, 9, false);
  await run(server, browser, LINES, 9, false);
  await run(server, browser, LINES, 9, true);
  console.log('goal: p99 under 50 ms per keystroke in the 200000-line document');
} finally {
  await browser.close();
  await server.stop();
}
