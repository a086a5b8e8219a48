// The file panel in a real browser against the rig's sshd, whose test account shares this
// machine's file system, so remote files are made and checked directly. The page runs
// without native dialogs: every local path comes from the in-page chooser, which starts at
// the HOME given to the back end. Set VORPEX_E2E_SHOTS to keep screenshots.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chown, mkdir, mkdtemp, readFile, readdir, rm, truncate, writeFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { launchBrowser, openInterface, shot } from './lib/browser.mjs';
import { startRig } from './lib/rig.mjs';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);

let rig;
let server;
let browser;
let page;
let problems;
let local;
let remote;
let owner;

const LONG_NAME = `${'长'.repeat(80)}${'n'.repeat(15)}`; // 80 × 3 + 15 = 255 bytes
const ODD_NAMES = ['with space.txt', 'quote "double" \'single\'.txt', '100% done.txt', LONG_NAME];

async function makeRemoteTree() {
  const { stdout } = await run('getent', ['passwd', rig.sshd.user]);
  const [, , uid, gid, , home] = stdout.trim().split(':');
  owner = { uid: Number(uid), gid: Number(gid) };
  remote = path.join(home, `vx-files-${process.pid}`);
  await rm(remote, { recursive: true, force: true });
  await mkdir(path.join(remote, 'docs', 'inner'), { recursive: true });
  for (const name of ['file2', 'file10', 'a.log', 'b.log', 'c.log', 'd.log']) await writeFile(path.join(remote, 'docs', name), name);
  await writeFile(path.join(remote, 'docs', 'inner', 'deep.txt'), 'deep');
  await mkdir(path.join(remote, 'tree', 'sub'), { recursive: true });
  await writeFile(path.join(remote, 'tree', 'sub', '.hidden'), 'h');
  await writeFile(path.join(remote, 'tree', 'top.txt'), 't');
  for (const name of ODD_NAMES) await writeFile(path.join(remote, name), `bytes of ${name}`);
  await writeFile(Buffer.concat([Buffer.from(`${remote}/bad`), Buffer.from([0xff, 0xfe]), Buffer.from('.txt')]), 'x');
  await run('chown', ['-R', `${owner.uid}:${owner.gid}`, remote]);
  // Made by root after the chown: the test account may not read it.
  await mkdir(path.join(remote, 'locked'), { mode: 0o700 });
}

async function makeLocalTree() {
  local = await mkdtemp(path.join(tmpdir(), 'vorpex-files-home-'));
  await mkdir(path.join(local, 'up', 'nested'), { recursive: true });
  await writeFile(path.join(local, 'up', 'one.txt'), 'first file');
  await writeFile(path.join(local, 'up', 'nested', 'two.bin'), randomBytes(300_000));
  await mkdir(path.join(local, 'dl'));
  // Sparse: large to move, nothing to write locally.
  await writeFile(path.join(local, 'big.bin'), '');
  await truncate(path.join(local, 'big.bin'), 2 * 1024 ** 3);
}

before(async () => {
  rig = await startRig(['sshd']);
  await makeRemoteTree();
  await makeLocalTree();
  server = await startServer({ env: { HOME: local } });
  browser = await launchBrowser();
  ({ page, problems } = await openInterface(browser, server.url));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await rig?.stop();
  if (remote) await rm(remote, { recursive: true, force: true });
  if (local) await rm(local, { recursive: true, force: true });
});

const panel = () => page.locator('aside.file-panel');
const row = (name) => panel().locator(`[data-testid=file-row][data-name=${JSON.stringify(name)}]`);
const crumbs = () => panel().getByTestId('breadcrumb');
const toast = (text) => page.locator('.toasts').getByText(text, { exact: true });
const tool = (name) => panel().getByRole('button', { name, exact: true });

async function rowNames() {
  return panel().locator('[data-testid=file-row]').evaluateAll((rows) => rows.map((r) => r.dataset.name));
}

async function waitForFolder(folder, timeout = 15_000) {
  await page.waitForFunction((p) => document.querySelector('[data-testid=breadcrumb]')?.title === p, folder, { timeout });
}

async function typeLine(text) {
  await page.locator('.pane:not([hidden]) [data-testid=terminal-view] .xterm').click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function waitForTransfers(count, state = 'completed', timeout = 30_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const list = await server.ipc('list_transfers');
    if (list.filter((t) => t.state === state).length >= count) return list;
    assert.ok(Date.now() < deadline, `transfers: ${JSON.stringify(list)}`);
    await page.waitForTimeout(200);
  }
}

// Picks entries in the in-page chooser: folders to walk into, then the names to tick.
async function choose(title, { into = [], tick = [], shotName = null, confirm = '确定' }) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  for (const folder of into) {
    await dialog.locator('.chooser-folder').filter({ hasText: /./ }).waitFor();
    await dialog.locator(`.chooser-row[data-name=${JSON.stringify(folder)}]`).dblclick();
    await page.waitForFunction((f) => document.querySelector('.chooser-folder')?.textContent.endsWith(`/${f}`), folder);
  }
  for (const name of tick) await dialog.locator(`.chooser-row[data-name=${JSON.stringify(name)}]`).click();
  if (shotName) await shot(page, shotName);
  await dialog.getByRole('button', { name: confirm, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

test('connect, open the panel and follow the terminal into a folder', { timeout: 90_000 }, async () => {
  await server.ipc('save_host', {
    id: null,
    input: { alias: 'files-box', address: rig.sshd.host, port: rig.sshd.port, username: rig.sshd.user, authType: 'password', password: rig.sshd.password },
  });
  await page.reload();
  await page.locator('.host-library').getByRole('treeitem').first().dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByRole('button', { name: '信任并连接' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === 'dot ok', null, { timeout: 20_000 });

  await page.getByRole('button', { name: '展开文件面板' }).click();
  await waitForFolder(path.dirname(remote), 20_000);
  // The terminal's folder is known once the hook runs; typing sooner could mix with its line.
  await panel().locator('.footer-cwd').waitFor({ timeout: 20_000 });
  await typeLine(`cd ${remote}`);
  await waitForFolder(remote);
  assert.deepEqual((await rowNames()).slice(0, 3), ['docs', 'locked', 'tree']);
  await panel().locator('.footer-cwd').getByText(remote).waitFor();
  await shot(page, 'files-panel-1280.png');
});

test('browse by double click and breadcrumb, go back to the terminal folder, filter, sort and select', { timeout: 60_000 }, async () => {
  await row('docs').dblclick();
  await waitForFolder(`${remote}/docs`);
  await crumbs().getByRole('button', { name: path.basename(remote), exact: true }).click();
  await waitForFolder(remote);
  await row('docs').dblclick();
  await waitForFolder(`${remote}/docs`);
  await panel().getByRole('button', { name: '回到终端当前目录' }).click();
  await waitForFolder(remote);
  await panel().locator('.footer-cwd').waitFor();
  // Following resumes: the next cd is listed again.
  await typeLine('cd docs');
  await waitForFolder(`${remote}/docs`);

  const filter = panel().getByPlaceholder('筛选当前目录');
  await filter.fill('  FILE ');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=file-row]').length === 2);
  assert.deepEqual(await rowNames(), ['file2', 'file10']);
  await panel().getByText('2/7 项', { exact: true }).waitFor();
  await filter.fill('nothing-like-this');
  await panel().getByText('没有匹配「nothing-like-this」的条目').waitFor();
  await filter.fill('');

  const byName = panel().getByRole('button', { name: '名称', exact: true });
  assert.equal(await byName.getAttribute('title'), '当前按名称排序，点击降序');
  await byName.click();
  assert.equal(await byName.textContent(), '名称 ↓');
  assert.deepEqual(await rowNames(), ['inner', 'file10', 'file2', 'd.log', 'c.log', 'b.log', 'a.log']);
  await byName.click();
  assert.deepEqual(await rowNames(), ['inner', 'a.log', 'b.log', 'c.log', 'd.log', 'file2', 'file10']);

  await row('a.log').click();
  await row('c.log').click({ modifiers: ['Control'] });
  await row('file2').click({ modifiers: ['Shift'] });
  const selected = () => panel().locator('[data-testid=file-row][aria-selected=true]').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(await selected(), ['c.log', 'd.log', 'file2']);
  await row('a.log').click({ modifiers: ['Control', 'Shift'] });
  assert.deepEqual(await selected(), ['a.log', 'b.log', 'c.log', 'd.log', 'file2']);
  await panel().getByText('已选中 5 项', { exact: true }).waitFor();
  await typeLine('cd ..');
  await waitForFolder(remote);
});

test('create, rename and delete a tree; odd names show and round-trip', { timeout: 60_000 }, async () => {
  await tool('新建文件').click();
  let prompt = page.getByRole('dialog', { name: '新建文件' });
  await prompt.getByPlaceholder('app.conf').fill('a/b');
  await prompt.getByRole('button', { name: '创建并编辑' }).click();
  await prompt.getByText('文件名不能包含 /').waitFor();
  await prompt.getByPlaceholder('app.conf').fill('new.conf');
  await prompt.getByRole('button', { name: '创建并编辑' }).click();
  await toast('已创建文件 new.conf').waitFor();
  await row('new.conf').waitFor();
  // The new file opens in the editor; nothing typed, it closes without asking.
  const editor = page.getByRole('dialog', { name: '编辑文件 new.conf' });
  await editor.waitFor({ timeout: 15_000 });
  await editor.getByRole('button', { name: '关闭', exact: true }).click();
  await editor.waitFor({ state: 'detached' });

  await tool('新建目录').click();
  prompt = page.getByRole('dialog', { name: '新建目录' });
  await prompt.getByPlaceholder('logs').fill('docs');
  await prompt.getByRole('button', { name: '创建' }).click();
  // The server's refusal stays in the prompt.
  await prompt.getByText(/^文件传输错误: 创建目录失败/).waitFor();
  await prompt.getByPlaceholder('logs').fill('made');
  await prompt.getByRole('button', { name: '创建' }).click();
  await toast('已创建目录 made').waitFor();
  await row('made').waitFor();

  const renamed = '改名 "q" 50%.conf';
  await row('new.conf').click();
  await tool('重命名选中项').click();
  prompt = page.getByRole('dialog', { name: '重命名' });
  await prompt.getByRole('textbox').fill(renamed);
  await prompt.getByRole('button', { name: '重命名' }).click();
  await toast(`已重命名为 ${renamed}`).waitFor();
  await row(renamed).waitFor();
  assert.deepEqual(await readdir(remote).then((names) => names.includes(renamed)), true);

  for (const name of ODD_NAMES) await row(name).waitFor();
  await row(LONG_NAME).click();
  await tool('重命名选中项').click();
  prompt = page.getByRole('dialog', { name: '重命名' });
  await prompt.getByRole('textbox').fill(`${LONG_NAME.slice(0, -1)}x`);
  await prompt.getByRole('button', { name: '重命名' }).click();
  await row(`${LONG_NAME.slice(0, -1)}x`).waitFor();
  assert.equal(await readFile(path.join(remote, `${LONG_NAME.slice(0, -1)}x`), 'utf8'), `bytes of ${LONG_NAME}`);

  // A name that is not UTF-8 lists with replacement characters; renaming it fails clearly.
  await row('bad\uFFFD\uFFFD.txt').click();
  await tool('重命名选中项').click();
  prompt = page.getByRole('dialog', { name: '重命名' });
  await prompt.getByRole('textbox').fill('good.txt');
  await prompt.getByRole('button', { name: '重命名' }).click();
  await prompt.getByText(/^文件传输错误: 重命名失败: /).waitFor();
  await prompt.getByRole('button', { name: '取消' }).click();

  await row('tree').click();
  await tool('删除选中项').click();
  const question = page.getByRole('dialog', { name: '删除目录' });
  await question.getByText('确定删除远端目录「tree」？目录内的所有内容会一并删除，该操作不可恢复。').waitFor();
  await question.getByRole('button', { name: '删除' }).click();
  await toast('已删除 tree').waitFor();
  await row('tree').waitFor({ state: 'detached' });
  await assert.rejects(readdir(path.join(remote, 'tree')));
});

test('an unreadable folder shows the server text and keeps the listing', { timeout: 30_000 }, async () => {
  const before = await rowNames();
  await row('locked').dblclick();
  await toast('文件传输错误: 读取目录失败: Permission denied').or(page.locator('.toasts').getByText(/^文件传输错误: .*(denied|拒绝)/)).first().waitFor();
  assert.equal(await crumbs().getAttribute('title'), remote);
  assert.deepEqual(await rowNames(), before);
});

test('upload a folder and download two entries through the chooser, then cancel a large upload', { timeout: 120_000 }, async () => {
  await tool('上传本地文件夹（递归）').click();
  await choose('选择要上传的文件夹', { tick: ['up'], shotName: 'files-chooser-1280.png' });
  await toast('已开始上传').waitFor();
  await waitForTransfers(1);
  await row('up').waitFor();
  assert.deepEqual(await readFile(path.join(remote, 'up', 'nested', 'two.bin')), await readFile(path.join(local, 'up', 'nested', 'two.bin')));

  // The name is there now: with the default setting the upload asks first.
  await tool('上传本地文件夹（递归）').click();
  await choose('选择要上传的文件夹', { tick: ['up'] });
  const clash = page.getByRole('dialog', { name: '覆盖上传' });
  await clash.getByText('远端当前目录已存在同名文件或目录，继续上传会覆盖已有内容（文件夹会与远端同名目录合并）。 确定继续？').waitFor();
  await clash.getByRole('button', { name: '取消' }).click();

  // A 255-byte name downloads too: its part file takes a shorter name.
  const longest = `${LONG_NAME.slice(0, -1)}x`;
  await row('docs').click();
  await row(longest).click({ modifiers: ['Control'] });
  await tool('下载选中项到指定目录').click();
  await choose('选择保存目录', { into: ['dl'] });
  await toast('已开始下载 2 项').waitFor();
  await waitForTransfers(3);
  assert.equal(await readFile(path.join(local, 'dl', longest), 'utf8'), `bytes of ${LONG_NAME}`);
  assert.equal(await readFile(path.join(local, 'dl', 'docs', 'inner', 'deep.txt'), 'utf8'), 'deep');

  // One file goes through the save chooser, which proposes its name.
  await row('with space.txt').click();
  await tool('下载选中的文件或目录').click();
  const save = page.getByRole('dialog', { name: '保存到本地' });
  assert.equal(await save.getByRole('textbox').inputValue(), 'with space.txt');
  await choose('保存到本地', { into: ['dl'], confirm: '保存', shotName: 'files-save-1280.png' });
  await waitForTransfers(4);
  assert.equal(await readFile(path.join(local, 'dl', 'with space.txt'), 'utf8'), 'bytes of with space.txt');

  await tool('上传本地文件（可多选）').click();
  await choose('选择要上传的文件', { tick: ['big.bin'] });
  const running = panel().locator('[data-testid=transfer-row][data-state=running]');
  await running.waitFor();
  await shot(page, 'files-transfer-1280.png');
  await running.getByRole('button', { name: '取消传输' }).click();
  await panel().locator('[data-testid=transfer-row][data-state=cancelled]').getByText('已取消').waitFor({ timeout: 20_000 });
  const left = (await readdir(remote)).filter((n) => n.startsWith('big.bin'));
  assert.deepEqual(left, []);
});

test('a download that could not take its target\'s place continues with 继续传输', { timeout: 60_000 }, async () => {
  const bytes = randomBytes(3 * 1024 * 1024);
  await writeFile(path.join(remote, 'resume.bin'), bytes);
  await chown(path.join(remote, 'resume.bin'), owner.uid, owner.gid);
  // A folder with something inside sits where the file should go: the rename fails and the
  // complete part file stays.
  await mkdir(path.join(local, 'dl', 'resume.bin', 'inside'), { recursive: true });
  await tool('刷新').click();
  await row('resume.bin').click();
  await tool('下载选中的文件或目录').click();
  await choose('保存到本地', { into: ['dl'], confirm: '保存' });
  const failed = panel().locator('[data-testid=transfer-row][data-state=failed]').filter({ hasText: 'resume.bin' });
  await failed.getByText('重命名临时文件失败', { exact: false }).waitFor({ timeout: 20_000 });
  assert.equal((await readFile(path.join(local, 'dl', 'resume.bin.vorpex-part'))).length, bytes.length);
  await failed.scrollIntoViewIfNeeded();
  await shot(page, 'files-resume-failed-1280.png');

  await rm(path.join(local, 'dl', 'resume.bin'), { recursive: true });
  await failed.getByRole('button', { name: '继续传输' }).click();
  const resumed = panel().locator('[data-testid=transfer-row][data-state=completed]').filter({ hasText: '已从 3.0 MB 处继续传输' });
  await resumed.waitFor({ timeout: 20_000 });
  await resumed.scrollIntoViewIfNeeded();
  await shot(page, 'files-resume-done-1280.png');
  assert.deepEqual(await readFile(path.join(local, 'dl', 'resume.bin')), bytes);
  assert.equal(await failed.getByRole('button', { name: '继续传输' }).count(), 0, 'a transfer continues once');
  assert.deepEqual((await readdir(path.join(local, 'dl'))).filter((n) => n.endsWith('.vorpex-part')), []);
});

test('with the skip setting a clashing upload asks nothing; the panel fits the smallest window', { timeout: 90_000 }, async () => {
  await server.ipc('set_setting', { key: 'transfer.overwrite', value: 'skip' });
  await page.reload();
  await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className === 'dot ok', null, { timeout: 20_000 });
  const strip = page.getByRole('button', { name: '展开文件面板' });
  if (await strip.count()) await strip.click();
  await panel().locator('.footer-cwd').waitFor({ timeout: 20_000 });
  await typeLine(`cd ${remote}`);
  await waitForFolder(remote);
  await tool('上传本地文件夹（递归）').click();
  await choose('选择要上传的文件夹', { tick: ['up'] });
  await toast('文件传输错误: 远端已存在同名文件，已按设置跳过上传').waitFor();
  assert.equal(await page.getByRole('dialog', { name: '覆盖上传' }).count(), 0);

  await page.setViewportSize({ width: 900, height: 560 });
  await shot(page, 'files-panel-900.png');
  const box = await panel().boundingBox();
  assert.ok(box.x + box.width <= 900 && box.height > 200, JSON.stringify(box));
  assert.deepEqual(problems, []);
});
