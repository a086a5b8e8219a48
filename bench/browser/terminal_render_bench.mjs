// Rendered terminal throughput in headless Chromium: a 64 MiB flood
// (`base64 /dev/zero | head -c 64M`) through the whole product (the rig's sshd, `vorpex --serve`,
// the page's stream channel with its acknowledgements, the terminal view), against the same
// xterm.js with the page's options fed the same bytes directly in the same browser, 1 MiB in
// flight, with each renderer; and, as the ceiling the page cannot pass, the same flood delivered
// to the page and acknowledged without rendering. Rounds are interleaved; medians are printed
// with the ratio of the product to the direct feed of the renderer the page picked. On a
// machine with few cores the server's side of a flood (sshd, the shell's pipeline, the
// pseudo-terminal) takes CPU the page then lacks; so the direct feed is also timed while the
// same flood runs through OpenSSH's `ssh -tt` into /dev/null, which costs the server as much.
// Linux's session autogroups would also give the server's login (sshd starts a session of its
// own for it) as large a share of the cores as the whole client: the run switches them off
// where it may, so every thread competes alike, as on the user's machine with the server
// elsewhere, and says which way it ran. It then prints how much of the page's CPU per MB was
// the server's, and the most the page's path could reach were both cores busy all the time,
// with and without that share.
// Usage: scripts/bench terminal_render, or with any build:
//   cd tests/e2e && VORPEX_BIN=build/debug/vorpex node ../../bench/browser/terminal_render_bench.mjs

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { launchBarePage } from './bare_chromium.mjs';
import { startRig } from '../../tests/e2e/lib/rig.mjs';
import { repoRoot, startServer } from '../../tests/e2e/lib/server.mjs';

const ROUNDS = Number(process.env.VORPEX_BENCH_ROUNDS ?? 5);
const FLOOD = 'base64 /dev/zero | head -c 64M; echo BENCH-$((6*7))END';
// What the expanded echo prints; the typed command line shows it unexpanded.
const MARKER = 'BENCH-42END';
// The bridge lets 1 MiB of a channel's data go unacknowledged; the largest frame is 128 KiB.
const IN_FLIGHT = 1 << 20;
const CHUNK = 128 << 10;
// The settings catalogue's defaults; the font is read from the page where it can be.
const SCROLLBACK = 10000;
const FONT = { family: '"Cascadia Mono", "Cascadia Code", "JetBrains Mono", Consolas, monospace', size: 13 };

const xtermFile = (p) => createRequire(path.join(repoRoot, 'ui/package.json')).resolve(p);
// The widget's published build and styles, put into the blank page as text.
const XTERM = {
  css: readFileSync(xtermFile('@xterm/xterm/css/xterm.css'), 'utf8'),
  scripts: ['@xterm/xterm/lib/xterm.js', '@xterm/addon-webgl/lib/addon-webgl.js'].map((f) => readFileSync(xtermFile(f), 'utf8')),
};

// Installed in the product page before its own code: counts the data bytes of every channel
// frame the socket worker hands the page and the bytes the page acknowledges, and notes when
// the acknowledged bytes first cover the frame that carried the marker (the widget has then
// parsed everything before it) and the paint after that. Looks only at each frame's tail, so
// the page's own work is what is timed. With `unrendered` set it takes the data frames away
// from the page and acknowledges them on receipt: what the product delivers when nothing
// renders, the most the page could show.
function watchSocket(marker) {
  const w = (window.__flood = { received: 0, frames: 0, acked: 0, markerAt: -1, tail: '', doneAt: 0, paintedAt: 0, size: null });
  const Native = window.Worker;
  const sent = (data) => {
    if (typeof data !== 'string' || data.length >= 512) return;
    const m = JSON.parse(data);
    if (m.op === 'ack') {
      w.acked += m.bytes;
      if (w.markerAt >= 0 && w.acked >= w.markerAt && w.doneAt === 0) {
        w.doneAt = performance.now();
        if (w.unrendered) w.paintedAt = w.doneAt;
        else requestAnimationFrame(() => setTimeout(() => (w.paintedAt = performance.now()), 0));
      }
    }
    if (m.op === 'call' && m.cmd === 'terminal_resize') w.size = { cols: m.args.cols, rows: m.args.rows };
  };
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        const { kind, data } = event.data;
        if (kind !== 'message' || !(data instanceof ArrayBuffer) || data.byteLength < 5) return;
        const frame = new Uint8Array(data, 4);
        if (frame[0] !== 0) return;
        w.received += frame.length - 1;
        w.frames += 1;
        if (w.armed && w.markerAt < 0) {
          const tail = w.tail + String.fromCharCode(...frame.subarray(Math.max(1, frame.length - 256)));
          if (tail.includes(marker)) w.markerAt = w.received;
          w.tail = tail.slice(-64);
        }
        if (!w.unrendered) return;
        event.stopImmediatePropagation();
        this.postMessage({ kind: 'send', data: JSON.stringify({ op: 'ack', channel: new DataView(data).getUint32(0, true), bytes: frame.length - 1 }) });
      });
    }
    postMessage(message, ...rest) {
      if (message?.kind === 'send') sent(message.data);
      super.postMessage(message, ...rest);
    }
  };
}

// /proc/stat counts in USER_HZ, 100 on Linux.
const CLOCK_TICKS = 100;

// The machine's CPU time so far, busy and in all, from /proc/stat's first line.
function cpuTimes() {
  const fields = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1).map(Number);
  const idle = fields[3] + fields[4];
  const all = fields.reduce((a, b) => a + b, 0);
  return { busy: all - idle, all };
}

// Runs `work` and says how busy the machine was meanwhile: a share of all its cores, and the
// CPU time it took in ms per MB of `bytes` (the caller's whole path, every process included).
async function withCpu(work) {
  const before = cpuTimes();
  const result = await work();
  const after = cpuTimes();
  const busy = (after.busy - before.busy) / (after.all - before.all);
  return { result, busy, ticks: after.busy - before.busy };
}

// Every thread's time on a core and waiting for one so far (ms), and how many times it was put
// on a core (each wake-up or preemption), by process and thread name; and as "(children)" of
// each process, the time of the children it has waited for: a shell's pipeline ends within
// a round and is counted there.
function threadTimes() {
  const times = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      // The name in parentheses, then cutime and cstime, the 16th and 17th fields.
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const process = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [cutime, cstime] = stat.slice(stat.lastIndexOf(')') + 2).split(' ').slice(13, 15).map(Number);
      times.set(`${pid}/children`, { name: `${process}/(children)`, run: (cutime + cstime) * (1000 / CLOCK_TICKS), wait: 0, slices: 0 });
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const thread = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const [run, wait, slices] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
        times.set(`${pid}/${tid}`, { name: `${process}/${thread}`, run: run / 1e6, wait: wait / 1e6, slices });
      }
    } catch {
      // The process or thread ended while being read.
    }
  }
  return times;
}

// What each thread ran and waited for a core between two readings, added to `into`.
function addThreadTimes(into, before, after) {
  for (const [key, t] of after) {
    const was = before.get(key) ?? { run: 0, wait: 0, slices: 0 };
    const sum = into.get(key) ?? { name: t.name, run: 0, wait: 0, slices: 0 };
    into.set(key, { name: t.name, run: sum.run + t.run - was.run, wait: sum.wait + t.wait - was.wait, slices: sum.slices + t.slices - was.slices });
  }
}

const AUTOGROUP = '/proc/sys/kernel/sched_autogroup_enabled';

// Switches the kernel's session autogroups off until the process exits, however it ends;
// returns what to say of it.
function withoutAutogroups() {
  let was;
  try {
    was = readFileSync(AUTOGROUP, 'utf8').trim();
  } catch {
    return 'no session autogroups on this kernel';
  }
  if (was === '0') return 'session autogroups off';
  try {
    writeFileSync(AUTOGROUP, '0');
  } catch {
    return 'session autogroups on (the setting is not writable here): the server competes as a group of its own';
  }
  process.once('exit', () => writeFileSync(AUTOGROUP, was));
  return 'session autogroups switched off for this run';
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

// The product's page in `page`, a browser of its own driven without network watching (see
// bare_chromium.mjs), connected to the rig's sshd.
async function openProduct(page, server, rig) {
  await server.ipc('save_host', {
    id: null,
    input: { alias: 'bench', address: rig.sshd.host, port: rig.sshd.port, username: rig.sshd.user, authType: 'password', password: rig.sshd.password },
  });
  await page.goto(server.url, watchSocket, MARKER);
  await page.waitFor(() => document.querySelector('.host-library [role=treeitem]'));
  await page.evaluate(() => document.querySelector('.host-library [role=treeitem]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
  await page.waitFor(() => [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === '信任并连接'));
  await page.evaluate(() => [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === '信任并连接').click());
  await page.waitFor(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === 'dot ok');
  await page.waitFor(() => window.__flood.size !== null);
  await new Promise((resolve) => setTimeout(resolve, 1000));
}

// The options the page gave its widget: the font as the DOM renderer's rows have it (the
// settings catalogue's defaults when WebGL draws), the size the page sent the back end.
function pageOptions(page) {
  return page.evaluate(
    ({ scrollback, font }) => {
      const rows = document.querySelector('.pane:not([hidden]) .xterm-rows');
      const viewport = document.querySelector('.pane:not([hidden]) .xterm-viewport');
      const style = rows ? getComputedStyle(rows) : null;
      const { cols, rows: lines } = window.__flood.size;
      return {
        renderer: rows ? 'dom' : 'webgl',
        options: {
          cols,
          rows: lines,
          fontFamily: style ? style.fontFamily : font.family,
          fontSize: style ? parseFloat(style.fontSize) : font.size,
          lineHeight: 1.4,
          allowTransparency: true,
          allowProposedApi: true,
          cursorBlink: true,
          scrollback,
          theme: { background: getComputedStyle(viewport).backgroundColor },
        },
      };
    },
    { scrollback: SCROLLBACK, font: FONT },
  );
}

async function productRound(page, unrendered = false) {
  await page.evaluate(() => document.querySelector('.pane:not([hidden]) [data-testid=terminal-view] .xterm-helper-textarea').focus());
  // The pointer rests on the terminal, as a user's does after clicking into it.
  await page.hover(640, 400);
  await page.waitFor(() => window.__flood.acked === window.__flood.received);
  await page.type(FLOOD);
  await page.evaluate((unrendered) => {
    const w = window.__flood;
    Object.assign(w, { armed: true, unrendered, markerAt: -1, tail: '', doneAt: 0, paintedAt: 0, base: w.received, baseFrames: w.frames });
    w.startAt = performance.now();
  }, unrendered);
  await page.pressEnter();
  await page.waitFor(() => window.__flood.paintedAt > 0, null, { timeout: 300_000, polling: 500 });
  const w = await page.evaluate(() => {
    window.__flood.unrendered = false;
    return { ...window.__flood };
  });
  const bytes = w.markerAt - w.base;
  return { bytes, ms: w.paintedAt - w.startAt, frames: w.frames - w.baseFrames };
}

// A fresh widget with the page's options on a blank page, fed `total` bytes of the same output
// (76 columns of "A" and CR LF, as the pseudo-terminal sends it) in frame-sized writes. `blank`
// is a browser of the same build and flags as the product's, driven the same way: a widget fed
// under Playwright drew a fifth slower than the same widget in this one.
async function directRound(blank, options, renderer, total) {
  await blank.send('Page.navigate', { url: 'about:blank' });
  await blank.waitFor(() => document.readyState === 'complete' && !window.Terminal);
  await blank.evaluate(({ css, scripts }) => {
    document.body.style.margin = '0';
    document.body.innerHTML = '<div id="t"></div>';
    const style = document.createElement('style');
    style.textContent = css;
    document.head.append(style);
    for (const text of scripts) {
      const script = document.createElement('script');
      script.textContent = text;
      document.head.append(script);
    }
  }, XTERM);
  // The pointer rests on the terminal, as on the page's after its click: the browser re-checks
  // what it hovers after every change of the rows under it.
  await blank.hover(200, 100);
  return blank.evaluate(
    async ({ options, renderer, total, chunk, inFlight }) => {
      const term = new window.Terminal(options);
      term.open(document.getElementById('t'));
      // The extension's UMD build names its module, not its class.
      if (renderer === 'webgl') term.loadAddon(new window.WebglAddon.WebglAddon());
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const line = 'A'.repeat(76) + '\r\n';
      const source = new TextEncoder().encode(line.repeat(Math.ceil(chunk / line.length) + 1));
      return new Promise((resolve) => {
        let sent = 0;
        let parsed = 0;
        const start = performance.now();
        const pump = () => {
          while (sent < total && sent - parsed < inFlight) {
            const n = Math.min(chunk, total - sent);
            const at = sent % line.length;
            sent += n;
            term.write(source.slice(at, at + n), () => {
              parsed += n;
              if (parsed === total) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
              else pump();
            });
          }
        };
        pump();
      });
    },
    { options, renderer, total, chunk: CHUNK, inFlight: IN_FLIGHT },
  );
}

// The same flood through OpenSSH's client into /dev/null, for as long as `work` runs.
async function whileServerFloods(rig, work) {
  const { sshd, keys } = rig;
  const ssh = spawn(
    'ssh',
    ['-F', 'none', '-tt', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
      '-o', 'IdentitiesOnly=yes', '-o', 'IdentityAgent=none', '-o', 'LogLevel=ERROR', '-i', keys.ed25519.privateKey,
      '-p', String(sshd.port), `${sshd.user}@${sshd.host}`, 'base64 /dev/zero | head -c 64M'],
    { stdio: ['pipe', 'ignore', 'inherit'] },
  );
  const ended = new Promise((resolve) => ssh.on('exit', resolve));
  // Waits for the login, so the flood and the feed overlap.
  await new Promise((resolve) => setTimeout(resolve, 500));
  try {
    return await work();
  } finally {
    ssh.kill();
    await ended;
  }
}

// What the page's WebGL runs on, as the browser names it.
function webglRenderer(page) {
  return page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (!gl) return 'no WebGL';
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
  });
}

async function main() {
  const load = os.loadavg();
  const scheduling = withoutAutogroups();
  const rig = await startRig(['sshd']);
  const server = await startServer({ env: { VORPEX_UI_DIR: process.env.VORPEX_UI_DIR ?? path.join(repoRoot, 'ui/dist') } });
  const page = await launchBarePage({ width: 1280, height: 800 });
  const blank = await launchBarePage({ width: 1280, height: 800 });
  try {
    await openProduct(page, server, rig);
    const { renderer, options } = await pageOptions(page);
    console.log(`WebGL runs on: ${await webglRenderer(page)}; the page picked the ${renderer} renderer; ${options.cols} × ${options.rows}`);
    const product = [];
    const delivered = [];
    const direct = { dom: [], webgl: [] };
    const contended = [];
    // Per round: the machine's busy share and CPU ms per MB while the page rendered the flood,
    // and while the widget was fed directly with the page's renderer.
    const cpu = { page: [], direct: [] };
    const perMb = (c, bytes) => (c.ticks * (1000 / CLOCK_TICKS)) / (bytes / 1e6);
    let frames = 0;
    let wall = 0;
    let rendered = 0;
    const threads = new Map();
    for (let round = 0; round < ROUNDS; round++) {
      const before = threadTimes();
      const pc = await withCpu(() => productRound(page));
      addThreadTimes(threads, before, threadTimes());
      wall += pc.result.ms;
      rendered += pc.result.bytes;
      const p = pc.result;
      product.push(mbps(p.bytes, p.ms));
      cpu.page.push({ busy: pc.busy, perMb: perMb(pc, p.bytes) });
      frames = p.bytes / p.frames;
      const d = await productRound(page, true);
      delivered.push(mbps(d.bytes, d.ms));
      for (const kind of ['dom', 'webgl']) {
        const dc = await withCpu(() => directRound(blank, options, kind, p.bytes));
        direct[kind].push(mbps(p.bytes, dc.result));
        if (kind === renderer) cpu.direct.push({ busy: dc.busy, perMb: perMb(dc, p.bytes) });
      }
      contended.push(mbps(p.bytes, await whileServerFloods(rig, () => directRound(blank, options, renderer, p.bytes))));
      console.log(`round ${round + 1}: page ${product.at(-1).toFixed(1)} MB/s, unrendered ${delivered.at(-1).toFixed(1)}; direct dom ${direct.dom.at(-1).toFixed(1)}, webgl ${direct.webgl.at(-1).toFixed(1)}, ${renderer} beside a server flood ${contended.at(-1).toFixed(1)} MB/s`);
    }
    const ours = median(product);
    const peer = median(direct[renderer]);
    const busy = (xs) => `machine ${(median(xs.map((x) => x.busy)) * 100).toFixed(0)}% busy, ${median(xs.map((x) => x.perMb)).toFixed(0)} ms CPU per MB`;
    console.log(`page, ${renderer} renderer (mean frame ${(frames / 1024).toFixed(1)} KiB): median ${ours.toFixed(1)} MB/s (${busy(cpu.page)})`);
    console.log(`the same flood delivered to the page and acknowledged unrendered: median ${median(delivered).toFixed(1)} MB/s`);
    console.log(`xterm.js fed directly: dom ${median(direct.dom).toFixed(1)} MB/s, webgl ${median(direct.webgl).toFixed(1)} MB/s (${renderer}: ${busy(cpu.direct)})`);
    console.log(`xterm.js fed directly beside the same flood into ssh -tt > /dev/null (${renderer}): ${median(contended).toFixed(1)} MB/s`);
    console.log(`ratio page / direct (${renderer}): ${(ours / peer).toFixed(2)}×  (goal ≥ 0.9×); page / direct beside a server flood: ${(ours / median(contended)).toFixed(2)}×`);
    const busiest = [...threads.values()].sort((a, b) => b.run - a.run).slice(0, 12);
    const share = (ms) => `${((ms / wall) * 100).toFixed(0)}%`;
    const perMbOf = (n) => (n / (rendered / 1e6)).toFixed(0);
    console.log(`busiest threads while the page rendered (share of the time on a core / waiting for one, times put on a core per MB): ${busiest.map((t) => `${t.name} ${share(t.run)} / ${share(t.wait)} / ${perMbOf(t.slices)}`).join(', ')}`);
    // The server's side: the login's sshd, its shell and the pipeline the shell ran.
    const serverMs = [...threads.values()].filter((t) => /^(sshd|bash|dash|sh)\//.test(t.name)).reduce((sum, t) => sum + t.run, 0);
    const serverPerMb = serverMs / (rendered / 1e6);
    const pathPerMb = median(cpu.page.map((x) => x.perMb));
    const ceiling = (perMb) => (os.cpus().length * 1000) / perMb;
    console.log(
      `the server's side of the flood (sshd, the shell, base64 and head) took ${serverPerMb.toFixed(0)} of the page's ${pathPerMb.toFixed(0)} ms CPU per MB; ` +
        `were every core busy all the time, the page's path could reach ${ceiling(pathPerMb).toFixed(1)} MB/s (${(ceiling(pathPerMb) / peer).toFixed(2)}× the direct feed), ` +
        `${ceiling(pathPerMb - serverPerMb).toFixed(1)} MB/s (${(ceiling(pathPerMb - serverPerMb) / peer).toFixed(2)}×) with the server on another machine`,
    );
    console.log(`on ${os.cpus().length} cores, ${scheduling}; the page's figure includes the server (sshd, the shell's pipeline, the pseudo-terminal) and the back end on the same machine`);
  } finally {
    await page.close();
    await blank.close();
    await server.stop();
    await rig.stop();
    const end = os.loadavg();
    console.log(`load average: ${load[0].toFixed(1)} at the start, ${end[0].toFixed(1)} at the end`);
  }
}

await main();
