// The system's Chromium with the tests' flags, driven over the DevTools protocol with only
// the page domain enabled: scripts, keys and the page size. Playwright watches every page's
// network, so each WebSocket message of a terminal flood went base64-encoded to the test
// process: work for the browser and this machine's two cores that a user's browser never
// does and that the widget fed directly (no socket) never paid.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CHROMIUM_ARGS } from '../../tests/e2e/lib/browser.mjs';
import { openSocket } from '../../tests/e2e/lib/raw.mjs';

// What Playwright's launch adds that changes how a page runs, so both browsers run alike.
const LIKE_PLAYWRIGHT = ['--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows', '--disable-renderer-backgrounding'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class BarePage {
  #last = 0;

  constructor(child, exited, dir, ws) {
    Object.assign(this, { child, exited, dir, ws });
  }

  async send(method, params = {}) {
    const id = ++this.#last;
    this.ws.text({ id, method, params });
    const reply = await this.ws.next((m) => m.id === id, 300_000);
    if (!reply) throw new Error(`${method}: the browser closed its connection`);
    if (reply.error) throw new Error(`${method}: ${reply.error.message}`);
    return reply.result;
  }

  // As Playwright's page.evaluate: `fn` runs in the page with `arg`; its value comes back.
  async evaluate(fn, arg) {
    const expression = `(${fn})(${JSON.stringify(arg ?? null)})`;
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  async waitFor(fn, arg, { timeout = 20_000, polling = 100 } = {}) {
    const end = Date.now() + timeout;
    const truthy = `async (arg) => Boolean(await (${fn})(arg))`;
    for (;;) {
      if (await this.evaluate(truthy, arg)) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
      await sleep(polling);
    }
  }

  // The page's own events are few (loads and frames); none of its network.
  async goto(url, initScript, arg) {
    await this.send('Page.enable');
    await this.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${initScript})(${JSON.stringify(arg)})` });
    await this.send('Page.navigate', { url });
  }

  // Keys as the keyboard sends them, one character after another.
  async type(text) {
    for (const ch of text) {
      await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch });
      await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
    }
  }

  async hover(x, y) {
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
  }

  async pressEnter() {
    const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
    await this.send('Input.dispatchKeyEvent', { type: 'keyDown', text: '\r', ...enter });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', ...enter });
  }

  async close() {
    this.ws.destroy();
    this.child.kill();
    await this.exited;
    await rm(this.dir, { recursive: true, force: true });
  }
}

// A browser with one page of `width` × `height`.
export async function launchBarePage({ width, height }) {
  const dir = await mkdtemp(path.join(tmpdir(), 'vorpex-bare-chromium-'));
  const args = [...CHROMIUM_ARGS, ...LIKE_PLAYWRIGHT, '--remote-debugging-port=0', '--remote-allow-origins=*', `--user-data-dir=${dir}`, `--window-size=${width},${height}`, 'about:blank'];
  const child = spawn(process.env.VORPEX_CHROMIUM ?? '/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    let said = '';
    child.stderr.on('data', (chunk) => {
      said += chunk;
      const m = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(said);
      if (m) resolve(Number(m[1]));
    });
    exited.then(() => reject(new Error(`chromium exited: ${said}`)));
  });
  const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const target = targets.find((t) => t.type === 'page');
  const { ws } = await openSocket(port, { target: new URL(target.webSocketDebuggerUrl).pathname });
  if (!ws) throw new Error('the browser refused the DevTools connection');
  const page = new BarePage(child, exited, dir, ws);
  await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  return page;
}
