// Session recordings in a real browser against the rig's sshd: the switch in the
// recordings dialog records a tab (a password typed at a silent prompt stays out of the
// file), the list shows the recording, the player plays it back with its timing, pause and
// speed, export goes through the page's save chooser, and delete asks first. Screenshots
// at 1280 × 800 and 900 × 560; set VORPEX_E2E_SHOTS to keep them.

import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { addPasswordHost, launchBrowser, openInterface, shot } from './lib/browser.mjs';
import { startRig } from './lib/rig.mjs';
import { startServer } from './lib/server.mjs';

let rig;
let server;
let browser;
let page;
let problems;
let home;

before(async () => {
  rig = await startRig(['sshd']);
  // The page's save chooser starts in the home folder: a folder of the test's own.
  home = await mkdtemp(path.join(tmpdir(), 'vorpex-rec-home-'));
  server = await startServer({ env: { HOME: home } });
  browser = await launchBrowser();
  ({ page, problems } = await openInterface(browser, server.url));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await rig?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

const ALIAS = 'rec-box';
const SECRET = 'e2e-typed-secret';
const view = () => page.locator('.pane:not([hidden]) [data-testid=terminal-view]');
const dialog = () => page.getByRole('dialog', { name: '会话录制' });
const player = () => page.getByRole('dialog', { name: /^回放：/ });
const recordingSwitch = () => dialog().getByRole('switch', { name: '录制当前会话' });
const recordingsDir = () => path.join(server.dataDir, 'recordings');

async function typeLine(text) {
  await view().locator('.xterm').click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function terminalShows(text, timeout = 20_000) {
  await page.waitForFunction((t) => document.querySelector('.pane:not([hidden]) .xterm-rows')?.textContent.includes(t), text, { timeout });
}

async function openDialog() {
  await page.getByTestId('open-recordings').click();
  await dialog().waitFor();
}

async function closeDialog() {
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
}

test('the switch records a tab without what is typed at a silent prompt', { timeout: 90_000 }, async () => {
  await addPasswordHost(page, { alias: ALIAS, host: rig.sshd.host, port: rig.sshd.port, user: rig.sshd.user, password: rig.sshd.password });
  await page.locator('.host-library').getByRole('treeitem').first().dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByRole('button', { name: '信任并连接' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === 'dot ok', null, { timeout: 20_000 });
  // The working-directory hook is typed into the new shell first.
  await terminalShows('.vorpex_cwd.sh');
  await page.waitForTimeout(500);

  await openDialog();
  await dialog().getByText('还没有录制').waitFor();
  assert.equal(await recordingSwitch().isChecked(), false);
  await recordingSwitch().click();
  await dialog().getByText(/^正在录制到 \d{8}-\d{6}-[0-9a-f]{8}\.cast$/).waitFor();
  assert.equal(await dialog().getByTestId('recording-row').count(), 1);
  await shot(page, 'recordings-on-1280.png');
  await closeDialog();

  await typeLine("read -s -p 'pw: ' PW");
  await terminalShows('pw: ');
  await page.keyboard.type(SECRET);
  await page.keyboard.press('Enter');
  await typeLine('printf "rec-%s\\n" one two; sleep 1.5; echo "len-${#PW}"; echo "rec-$((6*7))"');
  // Not in the typed line: only the command's output has it.
  await terminalShows('rec-42', 20_000);

  await openDialog();
  await recordingSwitch().click();
  await dialog().getByText(/只记录终端输出与时间/).waitFor();
  const row = dialog().getByTestId('recording-row');
  await row.getByText(`${ALIAS} (${rig.sshd.user}@${rig.sshd.host}:${rig.sshd.port})`).waitFor();

  const [name] = await readdir(recordingsDir());
  const file = path.join(recordingsDir(), name);
  assert.equal((await stat(file)).mode & 0o777, 0o600);
  assert.equal((await stat(recordingsDir())).mode & 0o777, 0o700);
  // The switch turns off once the file is whole.
  const text = await readFile(file, 'utf8');
  assert.ok(text.includes('len-16'), text.slice(-2000));
  assert.ok(!text.includes(SECRET), 'the typed password is in the recording');
  assert.equal(JSON.parse(text.split('\n')[0]).version, 2);
});

test('the player plays the recording back with pause and speed', { timeout: 60_000 }, async () => {
  await dialog().getByTestId('recording-row').getByRole('button', { name: '播放' }).click();
  await player().waitFor();
  const screen = player().getByTestId('player-screen');
  await page.waitForFunction(() => document.querySelector('.rec-terminal .xterm-rows')?.textContent.includes('rec-two'), null, { timeout: 10_000 });
  // The recording waits 1.5 s between the two lines: at 1× the end is not there yet.
  assert.ok(!(await screen.textContent()).includes('rec-42'));
  await player().getByRole('radio', { name: '4×' }).click();
  await page.waitForFunction(() => document.querySelector('.rec-terminal .xterm-rows')?.textContent.includes('rec-42'), null, { timeout: 10_000 });
  assert.ok(!(await screen.textContent()).includes(SECRET));
  await player().getByRole('button', { name: '播放' }).waitFor();
  const time = await player().getByTestId('player-time').textContent();
  assert.match(time, /^(\d+:\d\d) \/ \1$/);
  await shot(page, 'recordings-player-1280.png');

  // Dragging back to the start replays from an empty screen; a pause holds the position.
  await player().getByRole('radio', { name: '1×' }).click();
  // As a drag of the slider leaves it: the value set and an input event.
  await player().getByRole('slider', { name: '播放位置' }).evaluate((el) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '0');
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => !document.querySelector('.rec-terminal .xterm-rows')?.textContent.includes('rec-two'));
  await player().getByRole('button', { name: '播放' }).click();
  await page.waitForFunction(() => document.querySelector('.rec-terminal .xterm-rows')?.textContent.includes('rec-two'), null, { timeout: 10_000 });
  await player().getByRole('button', { name: '暂停' }).click();
  const held = await player().getByTestId('player-time').textContent();
  await page.waitForTimeout(2000);
  assert.equal(await player().getByTestId('player-time').textContent(), held);
  assert.ok(!(await screen.textContent()).includes('rec-42'), 'the player went on while paused');

  await page.setViewportSize({ width: 900, height: 560 });
  await page.waitForTimeout(300);
  const box = await player().boundingBox();
  assert.ok(box.width <= 900 && box.x >= 0, `the player overflows: ${JSON.stringify(box)}`);
  await shot(page, 'recordings-player-900.png');
  await page.keyboard.press('Escape');
  await player().waitFor({ state: 'detached' });
  await shot(page, 'recordings-list-900.png');
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('export saves a copy through the save chooser; delete asks first', { timeout: 60_000 }, async () => {
  const row = dialog().getByTestId('recording-row');
  const [name] = await readdir(recordingsDir());
  await row.getByRole('button', { name: '导出' }).click();
  const save = page.getByRole('dialog', { name: '保存到本地' });
  await save.waitFor();
  assert.equal(await save.getByRole('textbox').inputValue(), name);
  await page.waitForFunction((h) => document.querySelector('.chooser-folder')?.textContent === h, home);
  await save.getByRole('button', { name: '保存', exact: true }).click();
  await page.getByText(`已导出到 ${path.join(home, name)}`).waitFor();
  assert.equal(await readFile(path.join(home, name), 'utf8'), await readFile(path.join(recordingsDir(), name), 'utf8'));

  await row.getByRole('button', { name: '删除' }).click();
  const ask = page.getByRole('dialog', { name: '删除录制' });
  await ask.getByRole('button', { name: '确定' }).click();
  await dialog().getByText('还没有录制').waitFor();
  assert.deepEqual(await readdir(recordingsDir()), []);
  await shot(page, 'recordings-empty-1280.png');
  assert.deepEqual(problems, []);
});
