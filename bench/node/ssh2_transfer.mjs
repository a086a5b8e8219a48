// The node ssh2 peer of the SFTP benchmark: one fastGet or fastPut with its default options,
// connect included. Usage: ssh2_transfer.mjs <get|put> <host> <port> <user> <keyfile> <remote> <local>
// Prints nothing on success; on failure prints the reason and exits 1.
import { readFileSync } from 'node:fs';
import { Client } from 'ssh2';

const [mode, host, port, username, keyfile, remote, local] = process.argv.slice(2);
if (!['get', 'put'].includes(mode) || local === undefined) {
  console.error('usage: ssh2_transfer.mjs <get|put> <host> <port> <user> <keyfile> <remote> <local>');
  process.exit(2);
}

const fail = (err) => {
  console.error(`ssh2_transfer: ${err.message ?? err}`);
  process.exit(1);
};

const conn = new Client();
conn.on('error', fail);
conn.on('ready', () => {
  conn.sftp((err, sftp) => {
    if (err) fail(err);
    const done = (err) => {
      if (err) fail(err);
      conn.end();
    };
    if (mode === 'get') sftp.fastGet(remote, local, done);
    else sftp.fastPut(local, remote, done);
  });
});
conn.connect({ host, port: Number(port), username, privateKey: readFileSync(keyfile) });
