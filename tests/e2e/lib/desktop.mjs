// A private desktop for the window tests: Xvfb, a window manager (maximising and
// minimising are its business) and a D-Bus session, then Vorpex started without
// --serve in it and driven with xdotool.

import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { binaryPath } from './server.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function which(cmd) {
  try {
    await run('sh', ['-c', `command -v ${cmd}`]);
    return true;
  } catch {
    return false;
  }
}

// Why the desktop cannot be started here, or null when it can.
export async function missingDesktopTools() {
  for (const cmd of ['Xvfb', 'openbox', 'dbus-daemon', 'xdotool', 'xprop', 'import', 'xclip', 'sqlite3', 'gdbus', '/usr/bin/python3'])
    if (!(await which(cmd))) return `${cmd} is not installed (scripts/setup installs it)`;
  return null;
}

// Keeps the end of what the daemon says on standard error, for the error when it fails.
function startDaemon(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // Closed once its output has all been read, which may come after its exit.
  const closed = new Promise((resolve) => child.on('close', resolve));
  const daemon = { child, exited, closed, stderr: '' };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => (daemon.stderr = (daemon.stderr + text).slice(-2000)));
  return daemon;
}

async function stopDaemon(daemon) {
  if (daemon.child.exitCode !== null || daemon.child.signalCode !== null) return;
  daemon.child.kill('SIGTERM');
  const timer = setTimeout(() => daemon.child.kill('SIGKILL'), 3_000);
  await daemon.exited;
  clearTimeout(timer);
}

async function waitFor(what, check, timeoutMs = 20_000, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

export async function startDesktop() {
  const home = await mkdtemp(path.join(tmpdir(), 'vorpex-desktop-'));
  let number = 90 + Math.floor(Math.random() * 400);
  while (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) number += 1;
  const display = `:${number}`;
  const daemons = [];
  const stopAll = async () => {
    for (const d of daemons.reverse()) await stopDaemon(d);
  };
  try {
    // Without -noreset the server starts over whenever its last client leaves, as the probe
    // below does: a window manager connecting in that moment loses its display and exits.
    daemons.push(startDaemon('Xvfb', [display, '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-noreset'], process.env));
    // The socket appears before the server answers; a client that comes too early fails.
    await waitFor('Xvfb', async () => existsSync(`/tmp/.X11-unix/X${number}`) && (await xprop('-root', '_NET_SUPPORTED')) !== null);
    const dbus = startDaemon('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env);
    daemons.push(dbus);
    const address = await new Promise((resolve) => dbus.child.stdout.once('data', (d) => resolve(String(d).trim())));
    const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address };
    delete env.WAYLAND_DISPLAY;
    const wm = startDaemon('openbox', ['--sm-disable'], env);
    daemons.push(wm);
    await waitFor('the window manager', async () => {
      if (wm.child.exitCode !== null) {
        await wm.closed;
        throw new Error(`openbox exited with ${wm.child.exitCode}: ${wm.stderr}`);
      }
      return ((await xprop('-root', '_NET_SUPPORTING_WM_CHECK')) ?? '').includes('window id');
    });
    return {
      env,
      home,
      async stop() {
        await stopAll();
        await rm(home, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await stopAll();
    await rm(home, { recursive: true, force: true });
    throw error;
  }

  async function xprop(...args) {
    try {
      return (await run('xprop', ['-display', display, ...args])).stdout;
    } catch {
      return null;
    }
  }
}

export async function xdo(desktop, ...args) {
  return (await run('xdotool', args, { env: desktop.env })).stdout.trim();
}

export async function windowProps(desktop, id, ...names) {
  return (await run('xprop', ['-id', id, ...names], { env: desktop.env })).stdout;
}

// Starts Vorpex (or `program`) in window mode on the desktop with its own data folder
// (kept across restarts of the same `profile`). Resolves once its window is mapped.
export async function startApp(desktop, profile, { env = {}, expectWindow = true, program = binaryPath() } = {}) {
  const dataDir = path.join(desktop.home, profile, 'data');
  const configDir = path.join(desktop.home, profile, 'config');
  const runtimeDir = path.join(desktop.home, profile, 'run');
  await mkdir(configDir, { recursive: true, mode: 0o700 });
  await mkdir(runtimeDir, { recursive: true, mode: 0o700 });
  const child = spawn(program, [], {
    env: {
      ...desktop.env,
      VORPEX_DATA_DIR: dataDir,
      XDG_CONFIG_HOME: configDir,
      XDG_RUNTIME_DIR: runtimeDir,
      LSAN_OPTIONS: `suppressions=${fileURLToPath(new URL('../lsan-desktop.supp', import.meta.url))}`,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  child.stderr.setEncoding('utf8').on('data', (c) => (stderr += c));
  child.stdout.setEncoding('utf8').on('data', (c) => (stdout += c));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const app = {
    child,
    exited,
    dataDir,
    stderr: () => stderr,
    stdout: () => stdout,
    window: null,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
  if (expectWindow) {
    app.window = await waitFor(
      'the Vorpex window',
      async () => {
        if (child.exitCode !== null) throw new Error(`vorpex exited with ${child.exitCode}\nstderr:\n${stderr}`);
        const ids = await xdo(desktop, 'search', '--onlyvisible', '--pid', String(child.pid), '--name', '^Vorpex$').catch(() => '');
        return ids.split('\n').filter(Boolean)[0];
      },
      30_000,
      200,
    );
  }
  return app;
}

export async function setting(dataDir, key) {
  try {
    const { stdout } = await run('sqlite3', [path.join(dataDir, 'vorpex.db'), `select value from settings where key = '${key}'`]);
    return stdout.trim() || null;
  } catch {
    return null;
  }
}

// The test page's report (desktop-page/): its token, launch count, origin and the version
// the back end told it, with `ipc` calling the bridge as that page.
export async function pageReport(app, launches, timeoutMs = 20_000) {
  const text = await waitFor(
    `launch ${launches} of the test page`,
    async () => {
      const value = await setting(app.dataDir, 'test.page');
      return value && JSON.parse(value).launches === launches ? value : null;
    },
    timeoutMs,
  );
  const report = JSON.parse(text);
  report.ipc = async (cmd, args = {}) => {
    const response = await fetch(`${report.origin}/ipc/${cmd}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${report.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
      signal: AbortSignal.timeout(60_000),
    });
    const body = await response.text();
    if (response.status !== 200) throw new Error(`${cmd}: ${response.status} ${body}`);
    return JSON.parse(body);
  };
  return report;
}

export { sleep, waitFor };
