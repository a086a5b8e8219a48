// Runs the Vorpex back end in serve mode for end-to-end tests: a fresh data and config
// folder per start, the page URL with its token from the first line of standard output,
// and ipc(cmd, args) over the scripts' HTTP route.

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

// VORPEX_BIN may be absolute or relative to the repository root.
export function binaryPath() {
  return path.resolve(repoRoot, process.env.VORPEX_BIN ?? 'build/debug/vorpex');
}

const URL_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9A-Za-z_-]+)$/;

export class IpcError extends Error {
  constructor(cmd, status, text) {
    super(`${cmd} answered ${status}: ${text}`);
    this.status = status;
    this.text = text;
  }
}

export async function startServer({ env = {}, startTimeoutMs = 20_000 } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'vorpex-e2e-'));
  const dataDir = path.join(home, 'data');
  const configDir = path.join(home, 'config');
  await mkdir(configDir, { mode: 0o700 });

  const child = spawn(binaryPath(), ['--serve', '--port', '0'], {
    env: { ...process.env, VORPEX_DATA_DIR: dataDir, XDG_CONFIG_HOME: configDir, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => resolve({ code: null, signal: null, error }));
  });

  let firstLine;
  try {
    firstLine = await readFirstLine(child, exited, startTimeoutMs);
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    await rm(home, { recursive: true, force: true });
    throw new Error(`${error.message}\nstderr:\n${stderr}`);
  }
  const match = URL_LINE.exec(firstLine);
  if (!match) {
    child.kill('SIGKILL');
    await exited;
    await rm(home, { recursive: true, force: true });
    throw new Error(`first line is not the page URL: ${JSON.stringify(firstLine)}\nstderr:\n${stderr}`);
  }

  const port = Number(match[1]);
  const token = match[2];
  const origin = `http://127.0.0.1:${port}`;

  return {
    url: firstLine,
    origin,
    port,
    token,
    dataDir,
    configDir,
    process: child,
    exited,
    stderr: () => stderr,

    // Runs a command; resolves with its value, throws IpcError on a refusal.
    async ipc(cmd, args = {}) {
      const response = await fetch(`${origin}/ipc/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
      const text = await response.text();
      if (response.status !== 200) throw new IpcError(cmd, response.status, text);
      return text === '' ? undefined : JSON.parse(text);
    },

    // Ends the back end if it still runs (TERM, then KILL) and removes its folders.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
      }
      await rm(home, { recursive: true, force: true });
    },
  };
}

function readFirstLine(child, exited, timeoutMs) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`no URL on stdout within ${timeoutMs} ms`)), timeoutMs);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    exited.then(({ code, signal, error }) => {
      clearTimeout(timer);
      reject(new Error(error ? `could not start ${binaryPath()}: ${error.message}` : `exited before printing the URL (code ${code}, signal ${signal})`));
    });
  });
}
