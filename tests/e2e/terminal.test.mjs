// The terminal view in a real browser against the rig's sshd behind its relay: a host
// made in the editor, its key trusted in the dialog, the DOM renderer drawing on a
// software rasteriser, a command run and found again with
// the search bar, the tab closed (its connection ends) and reopened (the key is known),
// a `yes` flood stopped by Ctrl+C while the page stays responsive, a local, a dynamic
// (SOCKS) and a remote forward, a reconnection after the relay drops the connection, and a command run
// again from the history and from a snippet. Set VORPEX_E2E_SHOTS to keep screenshots.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { addPasswordHost, launchBrowser, openInterface, shot } from './lib/browser.mjs';
import { startRig } from './lib/rig.mjs';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);

let rig;
let server;
let browser;
let page;
let problems;

before(async () => {
  rig = await startRig(['sshd', '--relay']);
  // Reconnection waits 2 s before its first attempt; a tenth of that keeps the test short.
  server = await startServer({ env: { VORPEX_TIME_SCALE: '10' } });
  browser = await launchBrowser();
  ({ page, problems } = await openInterface(browser, server.url));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await rig?.stop();
});

const ALIAS = 'rig-box';
const hostRow = () =>
  page.locator('.host-library').getByRole('treeitem', { name: `${ALIAS}，${rig.sshd.user}@${rig.relay.host}:${rig.relay.port}`, exact: true });
const activeTab = () => page.locator('[data-testid=tab][aria-selected=true]');
const view = () => page.locator('.pane:not([hidden]) [data-testid=terminal-view]');
const searchBar = () => page.getByRole('search', { name: '终端内搜索' });

async function waitForStatus(dot, timeout = 20_000) {
  await page.waitForFunction(
    (cls) => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === cls,
    dot,
    { timeout },
  );
}

async function typeLine(text) {
  await view().locator('.xterm').click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// The number of matches the search bar counts for `text` in the terminal's buffer.
async function matches(text) {
  await view().locator('.xterm').click();
  await page.keyboard.press('Control+Shift+F');
  const field = searchBar().getByPlaceholder('搜索终端输出');
  await field.fill('');
  await field.fill(text);
  const counter = searchBar().locator('.term-search-count');
  await page.waitForFunction((el) => el.textContent !== '', await counter.elementHandle(), { timeout: 5_000 });
  const shown = await counter.textContent();
  await field.press('Escape');
  if (shown === '无结果') return 0;
  return Number(/(\d+)\+?$/.exec(shown)[1]);
}

async function waitForMatches(text, count, timeout = 20_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const found = await matches(text);
    if (found >= count) return found;
    if (Date.now() > deadline) assert.fail(`expected ${count} matches of ${text}, the terminal has ${found}`);
    await page.waitForTimeout(250);
  }
}

// Once connected, the back end types the working-directory hook's source command into the
// new shell; keys typed before it lands would end up on the same command line.
async function waitForHook(count = 1) {
  await waitForMatches('.vorpex_cwd.sh', count);
}

// A port nothing listens on now: bound by the system, then let go.
async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// The first bytes a server at 127.0.0.1:port sends.
function greeting(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.setTimeout(10_000, () => socket.destroy(new Error('no greeting')));
    socket.once('data', (data) => {
      socket.destroy();
      resolve(data.toString('latin1'));
    });
    socket.once('error', reject);
  });
}

// Established TCP connections from the back end to the relay, as the kernel sees them.
async function connectionsToRelay() {
  const { stdout } = await run('ss', ['-Htn', 'state', 'established', `( dport = :${rig.relay.port} )`]);
  return stdout.split('\n').filter((line) => line.trim() !== '').length;
}

test('a new host is trusted in the dialog and runs a command', { timeout: 90_000 }, async () => {
  await addPasswordHost(page, { alias: ALIAS, host: rig.relay.host, port: rig.relay.port, user: rig.sshd.user, password: rig.sshd.password });

  await hostRow().dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByText(`${rig.relay.host}:${rig.relay.port}`).waitFor();
  await trust.getByText(rig.sshd.fingerprint, { exact: true }).waitFor();
  await page.locator('.statusbar').getByText('等待确认主机密钥').waitFor();
  await shot(page, 'terminal-trust-1280.png');
  await trust.getByRole('button', { name: '信任并连接' }).click();
  await trust.waitFor({ state: 'detached' });

  await waitForStatus('dot ok');
  // Headless Chromium runs WebGL on SwiftShader, where the widget's DOM renderer is the faster.
  const gl = await page.evaluate(() => {
    const context = document.createElement('canvas').getContext('webgl2');
    return context?.getParameter(context.getExtension('WEBGL_debug_renderer_info').UNMASKED_RENDERER_WEBGL);
  });
  assert.match(gl, /SwiftShader/);
  assert.equal(await view().locator('.xterm-rows').count(), 1);
  await waitForHook();
  await typeLine('echo hello-vorpex');
  // The typed line and the output line.
  await waitForMatches('hello-vorpex', 2);
  await page.locator('.statusbar').getByText('已连接').waitFor();

  const history = await server.ipc('list_command_history', { hostId: null, query: 'hello', limit: 10 });
  assert.deepEqual(
    history.map((entry) => entry.command),
    ['echo hello-vorpex'],
  );
});

test('the search bar counts, steps, tells no match and closes', { timeout: 60_000 }, async () => {
  await typeLine('printf "needle %s\\n" one two three');
  await waitForMatches('needle', 4);

  await view().locator('.xterm').click();
  await page.keyboard.press('Control+Shift+F');
  const field = searchBar().getByPlaceholder('搜索终端输出');
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);
  await field.fill('NEEDLE');
  const counter = searchBar().locator('.term-search-count');
  await page.waitForFunction((el) => /^\d+\/4$/.test(el.textContent), await counter.elementHandle()).catch(async (error) => {
    throw new Error(`counter shows ${await counter.textContent()}: ${error.message}`);
  });
  const first = await counter.textContent();
  await field.press('Enter');
  await page.waitForFunction((text) => document.querySelector('.term-search-count').textContent !== text, first);

  await searchBar().getByRole('button', { name: 'Aa' }).click();
  await page.waitForFunction(() => document.querySelector('.term-search-count').textContent === '无结果');
  assert.equal(await searchBar().getByRole('button', { name: '下一处 (Enter)' }).isDisabled(), true);
  await shot(page, 'terminal-search-1280.png');

  await field.press('Escape');
  await searchBar().waitFor({ state: 'detached' });
});

test('closing the tab ends its connection; reopening connects with the known key', { timeout: 60_000 }, async () => {
  assert.equal(await connectionsToRelay(), 1);
  await activeTab().getByRole('button', { name: '关闭会话' }).click();
  await page.getByText('选择左侧主机以打开终端').waitFor();
  const deadline = Date.now() + 10_000;
  while ((await connectionsToRelay()) !== 0) {
    assert.ok(Date.now() < deadline, 'the connection outlived its tab');
    await page.waitForTimeout(200);
  }

  await hostRow().dblclick();
  await waitForStatus('dot ok');
  assert.equal(await page.getByRole('dialog', { name: '确认主机身份' }).count(), 0);
  await waitForHook();
  await typeLine('echo again-$((20+1))');
  await waitForMatches('again-21', 1);
});

test('a yes flood stops at once on Ctrl+C and the page stays responsive', { timeout: 90_000 }, async () => {
  await typeLine('yes');
  await page.waitForTimeout(1500);

  // While the flood runs, the page still answers promptly.
  let slowest = 0;
  for (let i = 0; i < 5; i++) {
    const started = Date.now();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    slowest = Math.max(slowest, Date.now() - started);
    await page.waitForTimeout(200);
  }
  assert.ok(slowest < 1000, `the page took ${slowest} ms to answer during the flood`);

  const stopped = Date.now();
  await view().locator('.xterm').click();
  await page.keyboard.press('Control+C');
  await page.keyboard.type('echo done-$((40+2))');
  await page.keyboard.press('Enter');
  await waitForMatches('done-42', 1, 30_000);
  // What was already on its way (about two megabytes held in the pipeline) still renders
  // first; the sanitised back end and a software-rendered page make that a few seconds.
  const took = Date.now() - stopped;
  assert.ok(took < 12_000, `the flood took ${took} ms to stop`);
  await waitForStatus('dot ok');
});

test('a forward saved in the dialog starts, carries a connection, stops and is deleted', { timeout: 60_000 }, async () => {
  const local = await freePort();
  await page.keyboard.press('Control+Shift+T');
  const dialog = page.getByRole('dialog', { name: '端口转发' });
  await dialog.getByText('规则按主机保存；勾选「自动」的规则会在每次连接建立后自动启动。').waitFor();
  await dialog.getByText('还没有转发规则').waitFor();

  await dialog.getByLabel('本地端口').fill('70000');
  await dialog.getByRole('button', { name: '保存并启动' }).click();
  await dialog.getByRole('alert').filter({ hasText: '本地端口无效（1-65535）' }).waitFor();

  await dialog.getByLabel('本地端口').fill(String(local));
  await dialog.getByLabel('远端地址').fill('127.0.0.1');
  await dialog.getByLabel('远端端口').fill(String(rig.sshd.port));
  await dialog.getByRole('button', { name: '保存并启动' }).click();
  const row = dialog.locator('.fw-row').filter({ hasText: `127.0.0.1:${local}` });
  await row.getByText('监听中').waitFor();
  assert.match(await greeting(local), /^SSH-2\.0-/);
  await shot(page, 'terminal-forward-1280.png');

  await row.getByRole('button', { name: '停止' }).click();
  await row.getByRole('button', { name: '启动' }).waitFor();
  assert.equal(await row.getByText('监听中').count(), 0);
  await row.getByRole('button', { name: '删除' }).click();
  const ask = page.getByRole('dialog', { name: '删除转发规则' });
  await ask.getByText(`确定删除规则「127.0.0.1:${local} → 127.0.0.1:${rig.sshd.port}」？`).waitFor();
  await ask.getByRole('button', { name: '确定' }).click();
  await dialog.getByText('还没有转发规则').waitFor();
  assert.deepEqual(await server.ipc('list_forwards', { hostId: (await server.ipc('list_hosts', { search: null }))[0].id }), []);
  await dialog.getByRole('button', { name: '关闭' }).click();
  await dialog.waitFor({ state: 'detached' });
});

test('a dynamic forward saved in the dialog serves curl as a SOCKS proxy', { timeout: 60_000 }, async () => {
  const local = await freePort();
  const web = http.createServer((_request, response) => response.end('served through SOCKS'));
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  try {
    await page.keyboard.press('Control+Shift+T');
    const dialog = page.getByRole('dialog', { name: '端口转发' });
    await dialog.getByText('还没有转发规则').waitFor();
    await dialog.getByRole('radio', { name: '动态转发（SOCKS）' }).click();
    assert.equal(await dialog.getByLabel('远端地址').count(), 0);
    await dialog.getByLabel('本地端口').fill(String(local));
    await dialog.getByRole('button', { name: '保存并启动' }).click();
    const row = dialog.locator('.fw-row').filter({ hasText: `127.0.0.1:${local}` });
    await row.getByText('监听中').waitFor();
    await row.getByText('SOCKS 动态转发').waitFor();
    const hostId = (await server.ipc('list_hosts', { search: null }))[0].id;
    assert.deepEqual(
      (await server.ipc('list_forwards', { hostId })).map(({ localPort, remoteHost, remotePort, kind }) => ({ localPort, remoteHost, remotePort, kind })),
      [{ localPort: local, remoteHost: '', remotePort: 0, kind: 'dynamic' }],
    );
    const { stdout } = await run('curl', ['-s', '--max-time', '20', '--socks5-hostname', `127.0.0.1:${local}`, `http://localhost:${web.address().port}/`]);
    assert.equal(stdout, 'served through SOCKS');
    await shot(page, 'terminal-forward-socks-1280.png');
    await page.setViewportSize({ width: 900, height: 560 });
    await shot(page, 'terminal-forward-socks-900.png');
    await page.setViewportSize({ width: 1280, height: 800 });

    await row.getByRole('button', { name: '删除' }).click();
    const ask = page.getByRole('dialog', { name: '删除转发规则' });
    await ask.getByText(`确定删除规则「127.0.0.1:${local} → SOCKS 动态转发」？ 正在运行的监听也会一并停止。`).waitFor();
    await ask.getByRole('button', { name: '确定' }).click();
    await dialog.getByText('还没有转发规则').waitFor();
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
  } finally {
    await new Promise((resolve) => web.close(resolve));
  }
});

test('a remote forward saved in the dialog carries the server side to a local service', { timeout: 60_000 }, async () => {
  const serverPort = await freePort();
  const service = net.createServer((socket) => socket.end('served through the remote forward'));
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
  const local = service.address().port;
  try {
    await page.keyboard.press('Control+Shift+T');
    const dialog = page.getByRole('dialog', { name: '端口转发' });
    await dialog.getByText('还没有转发规则').waitFor();
    await dialog.getByRole('radio', { name: '远程转发' }).click();
    assert.equal(await dialog.getByLabel('服务器监听地址').inputValue(), '');
    await dialog.getByLabel('本地端口').fill(String(local));
    await dialog.getByLabel('服务器端口').fill(String(serverPort));
    await dialog.getByRole('button', { name: '保存并启动' }).click();
    const route = `服务器 localhost:${serverPort} → 127.0.0.1:${local}`;
    const row = dialog.locator('.fw-row').filter({ hasText: `localhost:${serverPort}` });
    await row.getByText('监听中').waitFor();
    assert.deepEqual(await row.locator('.fw-end').allInnerTexts(), [`服务器 localhost:${serverPort}`, `127.0.0.1:${local}`]);
    const hostId = (await server.ipc('list_hosts', { search: null }))[0].id;
    assert.deepEqual(
      (await server.ipc('list_forwards', { hostId })).map(({ localPort, remoteHost, remotePort, kind }) => ({ localPort, remoteHost, remotePort, kind })),
      [{ localPort: local, remoteHost: '', remotePort: serverPort, kind: 'remote' }],
    );
    // The rig's sshd runs on this machine: its side of the forward is on 127.0.0.1.
    assert.equal(await greeting(serverPort), 'served through the remote forward');
    await shot(page, 'terminal-forward-remote-1280.png');
    await page.setViewportSize({ width: 900, height: 560 });
    await shot(page, 'terminal-forward-remote-900.png');
    await page.setViewportSize({ width: 1280, height: 800 });

    await row.getByRole('button', { name: '停止' }).click();
    await row.getByRole('button', { name: '启动' }).waitFor();
    await assert.rejects(greeting(serverPort));
    await row.getByRole('button', { name: '删除' }).click();
    const ask = page.getByRole('dialog', { name: '删除转发规则' });
    await ask.getByText(`确定删除规则「${route}」？`).waitFor();
    await ask.getByRole('button', { name: '确定' }).click();
    await dialog.getByText('还没有转发规则').waitFor();
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
  } finally {
    await new Promise((resolve) => service.close(resolve));
  }
});

test('the session reconnects after the relay drops it', { timeout: 90_000 }, async () => {
  const hooks = await matches('.vorpex_cwd.sh');
  await rig.control('relay close');
  await waitForMatches('已重新连接', 1, 30_000);
  await waitForStatus('dot ok');
  // The new shell gets the hook again.
  await waitForHook(hooks + 1);
  await typeLine('echo back-$((1+1))');
  await waitForMatches('back-2', 1);
  assert.ok((await matches('正在尝试重连')) >= 1);

  await shot(page, 'terminal-1280.png');
  await page.setViewportSize({ width: 900, height: 560 });
  await page.waitForTimeout(300);
  await typeLine('tput cols; tput lines');
  await shot(page, 'terminal-900.png');
  assert.deepEqual(problems, []);
});

test('a command runs again from the history, and saved as a snippet runs from there', { timeout: 60_000 }, async () => {
  await typeLine('echo replay-$((3*3))');
  await waitForMatches('replay-9', 1);

  const dialog = page.locator('.history-dialog');
  const historyRow = () => dialog.getByTestId('history-list').locator('.list-row', { hasText: 'echo replay-$((3*3))' });
  await page.keyboard.press('Control+Shift+H');
  await dialog.getByLabel('搜索命令').fill('replay');
  await historyRow().getByRole('button', { name: '执行' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitForMatches('replay-9', 2);

  await page.keyboard.press('Control+Shift+H');
  await dialog.getByLabel('搜索命令').fill('replay');
  await historyRow().getByRole('button', { name: '存为片段' }).click();
  assert.equal(await dialog.getByLabel('命令内容').inputValue(), 'echo replay-$((3*3))');
  await dialog.getByLabel('片段名称').fill('九九');
  await dialog.getByRole('button', { name: '保存片段' }).click();
  const snippetRow = dialog.getByTestId('snippet-list').locator('.list-row', { hasText: '九九' });
  await shot(page, 'snippets-1280.png');
  await snippetRow.getByRole('button', { name: '执行' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitForMatches('replay-9', 3);
});
