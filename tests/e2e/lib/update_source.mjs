// An update source for the browser tests, like the rig's: a throw-away CA, a minisign key
// pair made on the fly, and tests/rig/update_server.py serving a folder over HTTPS.

import { execFile, spawn } from 'node:child_process';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { repoRoot } from './server.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function makeCertificates(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', `${dir}/ca.key`, '-out', `${dir}/ca.pem`, '-days', '2',
    '-subj', '/CN=vorpex test update CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  await writeFile(`${dir}/local.ext`, 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  await run('openssl', ['req', ...ec, '-keyout', `${dir}/local.key`, '-out', `${dir}/local.csr`, '-subj', '/CN=vorpex test update source']);
  await run('openssl', ['x509', '-req', '-in', `${dir}/local.csr`, '-CA', `${dir}/ca.pem`, '-CAkey', `${dir}/ca.key`,
    '-CAcreateserial', '-days', '2', '-extfile', `${dir}/local.ext`, '-out', `${dir}/local.pem`]);
}

export async function startUpdateSource() {
  const dir = await mkdtemp(path.join(tmpdir(), 'vorpex-update-source-'));
  const www = path.join(dir, 'www');
  await run('mkdir', ['-p', www]);
  await makeCertificates(dir);
  await run('minisign', ['-G', '-f', '-W', '-p', `${dir}/release.pub`, '-s', `${dir}/release.key`]);
  const pubkey = (await readFile(`${dir}/release.pub`)).toString('base64');
  const portFile = path.join(dir, 'port');
  const server = spawn('/usr/bin/python3', [path.join(repoRoot, 'tests/rig/update_server.py'), '--cert', `${dir}/local.pem`,
    '--key', `${dir}/local.key`, '--root', www, '--port-file', portFile], { stdio: ['ignore', 'ignore', 'pipe'] });
  server.stderr.resume();
  for (let i = 0; i < 200 && !existsSync(portFile); i++) await sleep(50);
  const port = Number(await readFile(portFile, 'utf8'));
  const url = (route) => `https://127.0.0.1:${port}${route}`;

  return {
    pubkey,
    caFile: `${dir}/ca.pem`,
    url,
    // Puts `file` on the source as `name`, signed, and offers it as `version` in latest.json
    // (downloaded through `route`, e.g. "/slow/").
    async release(file, name, version, route = '/files/') {
      await copyFile(file, path.join(www, name));
      await run('minisign', ['-S', '-s', `${dir}/release.key`, '-m', path.join(www, name), '-x', path.join(www, `${name}.minisig`), '-t', `vorpex ${version}`]);
      const signature = (await readFile(path.join(www, `${name}.minisig`))).toString('base64');
      const manifest = { version, notes: '修复了若干问题。\n提升了大文件传输速度。', pub_date: '2025-03-07T09:05:00Z',
        platforms: { 'linux-x86_64': { url: url(`${route}${name}`), signature } } };
      await writeFile(path.join(www, 'latest.json'), JSON.stringify(manifest));
    },
    async stop() {
      server.kill('SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}
