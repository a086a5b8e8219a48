// Runs the test rig's servers (tests/rig's vorpex-rig, built beside the vorpex binary)
// for end-to-end tests: their facts from the first line of output, and the relay's
// controls ("relay close" and the like) sent as lines on its standard input.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { binaryPath, repoRoot } from './server.mjs';

export function rigPath() {
  const given = process.env.VORPEX_RIG;
  return given ? path.resolve(repoRoot, given) : path.join(path.dirname(binaryPath()), 'tests', 'rig', 'vorpex-rig');
}

export async function startRig(args = ['sshd'], { startTimeoutMs = 60_000 } = {}) {
  const program = rigPath();
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => {
      stderr += `could not start ${program}: ${error.message}\n`;
      resolve({ code: null, signal: null, error });
    });
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();

  const nextLine = (timeoutMs) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`vorpex-rig said nothing within ${timeoutMs} ms\nstderr:\n${stderr}`)), timeoutMs);
      lines.next().then(({ value, done }) => {
        clearTimeout(timer);
        if (done) reject(new Error(`vorpex-rig ended\nstderr:\n${stderr}`));
        else resolve(value);
      }, reject);
    });

  let facts;
  try {
    facts = JSON.parse(await nextLine(startTimeoutMs));
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    throw error;
  }

  return {
    ...facts,
    // Sends one control line and waits for its answer.
    async control(line) {
      child.stdin.write(`${line}\n`);
      const answer = JSON.parse(await nextLine(10_000));
      if (!answer.ok) throw new Error(`vorpex-rig refused ${line}: ${answer.error}`);
    },
    // Closing standard input stops the servers; the rig removes what it made.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
