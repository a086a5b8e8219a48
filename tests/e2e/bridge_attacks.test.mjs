// What another user, site or process can try against the bridge, as one table: every
// attack is refused, while the page's own socket and script route keep answering
// throughout, and the process's memory stays bounded.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { connect, frame, openSocket, request, status, until } from './lib/raw.mjs';
import { startServer } from './lib/server.mjs';

let server;

before(async () => {
  server = await startServer();
});

after(async () => {
  await server?.stop();
});

const EVIL = 'http://evil.example';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function rssKiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

// The page's own socket, said hello to.
async function pageSocket() {
  const { ws } = await openSocket(server.port);
  ws.text({ op: 'hello', token: server.token });
  return ws;
}

let nextId = 1;
async function call(ws, cmd, args = {}) {
  const id = nextId++;
  ws.text({ op: 'call', id, cmd, args });
  return ws.next((m) => m.op === 'reply' && m.id === id);
}

// The page keeps working: a socket call and a script call every 100 ms, each counted.
function pageTraffic(ws) {
  const traffic = { ok: 0, failed: [], running: true };
  traffic.done = (async () => {
    while (traffic.running) {
      const [reply, scripted] = await Promise.all([
        call(ws, 'app_info').catch((e) => ({ ok: false, error: e.message })),
        server.ipc('app_info').then(
          () => true,
          (e) => e.message,
        ),
      ]);
      if (reply?.ok && reply.value.name === 'vorpex' && scripted === true) traffic.ok++;
      else traffic.failed.push({ reply, scripted });
      await sleep(100);
    }
  })();
  return traffic;
}

const own = () => `127.0.0.1:${server.port}`;
const bearer = () => `Bearer ${server.token}`;
const json = { 'Content-Type': 'application/json' };

// Each row resolves with what happened; `refused` says whether that is a refusal.
const attacks = [
  ['no token on the script route', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: own(), ...json }, body: '{}' }), (s) => s === 401],
  ['a wrong token', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: own(), Authorization: `Bearer ${'0'.repeat(64)}`, ...json }, body: '{}' }), (s) => s === 401],
  ['the token in a query string', () => request(server.port, { method: 'POST', target: `/ipc/app_info?token=${server.token}`, headers: { Host: own(), ...json }, body: '{}' }), (s) => s === 401],
  ['a foreign Host on the page', () => request(server.port, { target: '/', headers: { Host: 'evil.example' } }), (s) => s === 403],
  ['a foreign Host on an asset', () => request(server.port, { target: '/index.html', headers: { Host: `evil.example:${server.port}` } }), (s) => s === 403],
  ['a foreign Host on the script route', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: 'evil.example', Authorization: bearer(), ...json }, body: '{}' }), (s) => s === 403],
  ['no Host at all', () => request(server.port, { target: '/' }), (s) => s === 403],
  ['a foreign Origin on the script route', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: own(), Origin: EVIL, Authorization: bearer(), ...json }, body: '{}' }), (s) => s === 403],
  ['the null Origin on the script route', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: own(), Origin: 'null', Authorization: bearer(), ...json }, body: '{}' }), (s) => s === 403],
  ['a cross-site text/plain form POST', () => request(server.port, { method: 'POST', target: '/ipc/exit_app', headers: { Host: own(), Origin: EVIL, 'Content-Type': 'text/plain' }, body: '{"x":"y"}' }), (s) => s === 403],
  ['a text/plain POST without Origin or token', () => request(server.port, { method: 'POST', target: '/ipc/exit_app', headers: { Host: own(), 'Content-Type': 'text/plain' }, body: 'x=y' }), (s) => s === 401],
  ['a socket from another origin', async () => (await openSocket(server.port, { origin: EVIL })).status, (s) => s === 403],
  ['a socket without an Origin', async () => (await openSocket(server.port, { origin: '' })).status, (s) => s === 403],
  ['a socket through a foreign Host', async () => (await openSocket(server.port, { host: 'evil.example' })).status, (s) => s === 403],
  ['a socket with the token in its query string', async () => (await openSocket(server.port, { target: `/ws?token=${server.token}` })).status, (s) => s === 403],
  ['oversized headers', () => request(server.port, { target: '/', headers: { Host: own(), 'X-Pad': 'a'.repeat(64 * 1024) } }), (s) => s === 413 || s === 0],
  ['an oversized body', () => request(server.port, { method: 'POST', target: '/ipc/app_info', headers: { Host: own(), Authorization: bearer(), ...json }, body: ' '.repeat(10 << 20) }), (s) => s === 413 || s === 0],
  ...[
    ['a socket without hello', null],
    ['a socket with a wrong token', { op: 'hello', token: 'f'.repeat(64) }],
    ['a socket whose hello is binary', frame(0x2, JSON.stringify({ op: 'hello', token: 'x' }))],
    ['a socket that calls before hello', { op: 'call', id: 1, cmd: 'app_info', args: {} }],
  ].map(([name, first]) => [
    name,
    async () => {
      const { ws } = await openSocket(server.port);
      if (Buffer.isBuffer(first)) ws.send(first);
      else if (first) ws.text(first);
      // A call after a refused hello must never be answered; a silent socket waits out
      // the hello's time limit.
      if (first) ws.text({ op: 'call', id: 2, cmd: 'app_info', args: {} });
      const answer = await ws.next((m) => m.op === 'reply' || 'close' in m, 12_000).catch(() => null);
      const ended = (answer !== null && 'close' in answer) || (await ws.ended(12_000));
      ws.destroy();
      return { reply: answer?.op === 'reply' ? answer : null, ended };
    },
    (r) => r.reply === null && r.ended,
  ]),
  ...[
    ['an unmasked client frame', frame(0x1, '{}', { unmasked: true })],
    ['reserved bits set', frame(0x1, '{}', { rsv: 0x4 })],
    ['an unknown opcode', frame(0x3, 'x')],
    ['a control frame over 125 bytes', frame(0x9, 'p'.repeat(200))],
    ['a fragmented control frame', frame(0x9, 'p', { fin: false })],
    ['text that is not UTF-8', frame(0x1, Buffer.from([0x22, 0xff, 0xfe, 0x22]))],
    ['a continuation without a start', frame(0x0, '{}')],
    ['an oversized socket message', frame(0x1, `"${'a'.repeat(10 << 20)}"`)],
  ].map(([name, bytes]) => [
    `a page socket sending ${name}`,
    async () => {
      const ws = await pageSocket();
      ws.send(bytes);
      const ended = await ws.ended(10_000);
      ws.destroy();
      return ended;
    },
    (ended) => ended === true,
  ]),
  [
    'a binary frame carrying a call on the text path',
    async () => {
      const ws = await pageSocket();
      ws.send(frame(0x2, JSON.stringify({ op: 'call', id: 7, cmd: 'app_info', args: {} })));
      const reply = await ws.next((m) => m.op === 'reply' && m.id === 7, 1_000).catch(() => null);
      const still = await call(ws, 'app_info');
      ws.destroy();
      return { reply, still: still?.ok };
    },
    (r) => r.reply === null && r.still === true,
  ],
  [
    "another page's channel",
    async () => {
      const mine = await pageSocket();
      const theirs = await pageSocket();
      mine.text({ op: 'channel' });
      const granted = await mine.next((m) => m.op === 'channel');
      theirs.text({ op: 'close', channel: granted.id });
      theirs.text({ op: 'ack', channel: granted.id, bytes: 1 << 30 });
      const reply = await call(theirs, 'connect_host', { hostId: 1, sessionId: 'stolen', channel: granted.id });
      // The channel is still the first page's: its own connect gets past the channel.
      const own = await call(mine, 'connect_host', { hostId: 999, sessionId: 'own', channel: granted.id });
      mine.destroy();
      theirs.destroy();
      return { id: granted.id, reply, own };
    },
    (r) => r.reply.error === `未找到: 通道 ${r.id} 不存在` && r.own.ok === false && !r.own.error.includes('通道'),
  ],
];

test('every attack on the bridge is refused while the page keeps working', { timeout: 240_000 }, async () => {
  const page = await pageSocket();
  const traffic = pageTraffic(page);
  const results = [];
  for (const [name, attack, refused] of attacks) {
    const outcome = await attack().catch((e) => `threw: ${e.message}`);
    results.push({ name, outcome, refused: refused(outcome) });
  }
  traffic.running = false;
  await traffic.done;
  assert.deepEqual(
    results.filter((r) => !r.refused).map(({ name, outcome }) => ({ name, outcome })),
    [],
  );
  assert.deepEqual(traffic.failed, []);
  assert.ok(traffic.ok > 0);
  page.destroy();
});

test('slow and idle clients neither hold the bridge nor grow its memory', { timeout: 120_000 }, async (t) => {
  const page = await pageSocket();
  const before = rssKiB(server.process.pid);
  const traffic = pageTraffic(page);

  const idle = [];
  for (let i = 0; i < 1000; i++) idle.push(await connect(server.port));
  // Slowloris: headers that never end, a byte every 500 ms.
  const slow = await Promise.all(Array.from({ length: 50 }, () => connect(server.port)));
  const dribble = setInterval(() => {
    for (const c of slow) if (!c.closed) c.socket.write('X');
  }, 500);
  for (const c of slow) c.socket.write(`GET / HTTP/1.1\r\nHost: ${own()}\r\nX-Slow: `);

  // The bridge drops them once their headers are overdue, the page never notices.
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline && [...idle, ...slow].some((c) => !c.closed)) await sleep(250);
  clearInterval(dribble);
  const open = [...idle, ...slow].filter((c) => !c.closed).length;
  const grown = rssKiB(server.process.pid) - before;
  traffic.running = false;
  await traffic.done;
  for (const c of [...idle, ...slow]) c.socket.destroy();

  t.diagnostic(`memory grew by ${grown} KiB with 1050 slow and idle connections`);
  assert.equal(open, 0, 'idle and slow connections are closed by the bridge');
  assert.deepEqual(traffic.failed, []);
  assert.ok(traffic.ok > 10);
  assert.ok(grown < 64 * 1024, `memory grew by ${grown} KiB`);
  // And a fresh request still gets its page.
  const conn = await connect(server.port);
  conn.socket.write(`GET / HTTP/1.1\r\nHost: ${own()}\r\n\r\n`);
  assert.equal(await status(conn), 200);
  conn.socket.destroy();
  await until(conn, () => true);
  page.destroy();
});
