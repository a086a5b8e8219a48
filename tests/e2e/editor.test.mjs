// The remote editor in a real browser against the rig's sshd: a file opened from the file
// panel, edited and saved with Mod-S (CRLF and BOM kept), a change on the server caught as
// a conflict and reloaded, a root-owned file offered the elevation dialog (with the
// password field once allowed), closing with unsaved changes, and unsaved edits restored
// after a page reload. Set VORPEX_E2E_SHOTS to keep screenshots of each dialog.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, chown, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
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
let dir;

const ALIAS = 'edit-box';
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

before(async () => {
  rig = await startRig(['sshd']);
  server = await startServer();
  browser = await launchBrowser();
  ({ page, problems } = await openInterface(browser, server.url));
  // A folder the rig's user owns, and inside it one root keeps for itself.
  dir = await mkdtemp('/tmp/vorpex-editor-e2e-');
  const { stdout } = await run('id', ['-u', rig.sshd.user]);
  await chown(dir, Number(stdout.trim()), 0);
  await chmod(dir, 0o755);
  await connect();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await rig?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function connect() {
  const { host, port, user, password } = rig.sshd;
  await addPasswordHost(page, { alias: ALIAS, host, port, user, password });
  await page.locator('.host-library').getByRole('treeitem', { name: new RegExp(`^${ALIAS}，`) }).dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.waitFor({ timeout: 20_000 });
  await trust.getByRole('button', { name: '信任并连接' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className.includes('ok'), null, {
    timeout: 20_000,
  });
}

const panel = () => page.locator('aside.file-panel');
const fileRow = (name) => panel().locator(`[data-testid=file-row][data-name=${JSON.stringify(name)}]`);

// Opens a file through the file panel: from the root, each folder of its path narrowed by
// the filter and entered with a double click, then a double click on the file's row.
async function openInEditor(file) {
  const crumbs = panel().locator('[data-testid=breadcrumb]');
  if (!(await crumbs.isVisible())) await page.getByRole('button', { name: '展开文件面板' }).click();
  await crumbs.waitFor({ timeout: 20_000 });
  // Until the terminal's folder is known the panel may still jump there on its own.
  await panel().locator('.footer-cwd').or(panel().getByRole('button', { name: '回到终端当前目录' })).first().waitFor({ timeout: 20_000 });
  await crumbs.getByRole('button', { name: '/', exact: true }).click();
  const filter = panel().getByPlaceholder('筛选当前目录');
  for (const name of [...path.dirname(file).split('/').filter(Boolean), path.basename(file)]) {
    await filter.fill(name);
    await fileRow(name).dblclick();
  }
  await editorDialog(path.basename(file)).waitFor({ timeout: 15_000 });
}

const editorDialog = (name) => page.getByRole('dialog', { name: `编辑文件 ${name}` });
const content = (name) => editorDialog(name).locator('.cm-content');

async function typeAtEnd(name, text) {
  await content(name).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('a CRLF file with a BOM is edited and saved with Mod-S, keeping both', { timeout: 60_000 }, async () => {
  const file = path.join(dir, 'app.conf');
  await writeFile(file, Buffer.concat([BOM, Buffer.from('a=1\r\nb=2\r\n')]));
  await run('chown', [rig.sshd.user, file]);
  await openInEditor(file);
  const dialog = editorDialog('app.conf');
  await dialog.getByText('CRLF · BOM', { exact: true }).waitFor();
  await typeAtEnd('app.conf', 'c=3\n');
  await dialog.getByText('未保存', { exact: true }).waitFor();
  await shot(page, 'editor-dirty.png');
  // The smallest window still shows the whole toolbar and the status line.
  await page.setViewportSize({ width: 900, height: 560 });
  await dialog.getByText('未保存', { exact: true }).waitFor();
  await shot(page, 'editor-dirty-900.png');
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.keyboard.press('Control+S');
  await dialog.waitFor({ state: 'detached', timeout: 15_000 });
  assert.deepEqual(await readFile(file), Buffer.concat([BOM, Buffer.from('a=1\r\nb=2\r\nc=3\r\n')]));
});

test('a change on the server is a conflict, and reloading shows the server text', { timeout: 60_000 }, async () => {
  const file = path.join(dir, 'site.yaml');
  await writeFile(file, 'port: 80\n');
  await run('chown', [rig.sshd.user, file]);
  await openInEditor(file);
  await typeAtEnd('site.yaml', '# mine\n');
  await writeFile(file, 'port: 8080\nchanged: elsewhere\n');
  await page.keyboard.press('Control+S');
  const conflict = page.getByRole('dialog', { name: '远端文件已被修改' });
  await conflict.getByText('changed: elsewhere').waitFor({ timeout: 15_000 });
  await shot(page, 'editor-conflict.png');
  await conflict.getByRole('button', { name: '重新加载远端内容' }).click();
  await conflict.waitFor({ state: 'detached' });
  await content('site.yaml').getByText('port: 8080').waitFor();
  assert.equal(await editorDialog('site.yaml').getByText('未保存', { exact: true }).count(), 0);
  assert.equal(await readFile(file, 'utf8'), 'port: 8080\nchanged: elsewhere\n');
  await editorDialog('site.yaml').getByRole('button', { name: '关闭', exact: true }).click();
  await editorDialog('site.yaml').waitFor({ state: 'detached' });
});

test('a root-owned file offers the elevation dialog, with a password field only when allowed', { timeout: 60_000 }, async () => {
  const locked = await mkdtemp('/tmp/vorpex-editor-root-');
  const file = path.join(locked, 'root.conf');
  await writeFile(file, 'x=1\n');
  await chmod(locked, 0o755);
  await chmod(file, 0o644);
  try {
    for (const allowed of [false, true]) {
      await server.ipc('set_setting', { key: 'editor.allowSudoPassword', value: String(allowed) });
      await page.reload();
      await page.locator('.host-library').waitFor({ timeout: 15_000 });
      if (!allowed) await page.locator('[data-testid=tab][aria-selected=true]').click();
      await page.waitForFunction(() => document.querySelector('[data-testid=tab][aria-selected=true] .dot')?.className.includes('ok'), null, {
        timeout: 20_000,
      });
      await openInEditor(file);
      await typeAtEnd('root.conf', 'y=2\n');
      await page.keyboard.press('Control+S');
      const elevate = page.getByRole('dialog', { name: '需要提权保存' });
      await elevate.getByText('当前账号对该文件没有写权限。', { exact: false }).waitFor({ timeout: 15_000 });
      const field = elevate.getByLabel('sudo 密码（仅保存在内存中，用完即清零，不会写入日志或数据库）');
      assert.equal(await field.count(), allowed ? 1 : 0);
      if (allowed) {
        assert.equal(await elevate.getByRole('button', { name: '使用密码提权保存' }).count(), 0);
        await field.fill('not-the-password');
        await elevate.getByRole('button', { name: '使用密码提权保存' }).waitFor();
        await shot(page, 'editor-elevation.png');
      }
      await elevate.getByRole('button', { name: '取消' }).click();
      await elevate.waitFor({ state: 'detached' });
      assert.equal(await readFile(file, 'utf8'), 'x=1\n');
      await editorDialog('root.conf').getByRole('button', { name: '关闭', exact: true }).click();
      const ask = page.getByRole('dialog', { name: '关闭编辑器' });
      await ask.getByRole('button', { name: '放弃修改并关闭' }).click();
      await editorDialog('root.conf').waitFor({ state: 'detached' });
    }
  } finally {
    await rm(locked, { recursive: true, force: true });
  }
});

test('closing asks about unsaved changes, and unsaved edits come back after a reload', { timeout: 60_000 }, async () => {
  const file = path.join(dir, 'notes.md');
  await writeFile(file, '# notes\n');
  await run('chown', [rig.sshd.user, file]);
  await openInEditor(file);
  await typeAtEnd('notes.md', 'kept across reloads\n');
  await editorDialog('notes.md').getByText('未保存', { exact: true }).waitFor();
  await page.keyboard.press('Escape');
  const ask = page.getByRole('dialog', { name: '关闭编辑器' });
  await ask.getByText('有未保存的修改，关闭后将丢失这些改动。', { exact: false }).waitFor();
  await shot(page, 'editor-close.png');
  await ask.getByRole('button', { name: '取消' }).click();
  await ask.waitFor({ state: 'detached' });

  await page.reload();
  await content('notes.md').getByText('kept across reloads').waitFor({ timeout: 15_000 });
  await editorDialog('notes.md').getByText('未保存', { exact: true }).waitFor();
  await editorDialog('notes.md').getByRole('button', { name: '关闭', exact: true }).click();
  await page.getByRole('dialog', { name: '关闭编辑器' }).getByRole('button', { name: '放弃修改并关闭' }).click();
  await editorDialog('notes.md').waitFor({ state: 'detached' });
  assert.equal(await readFile(file, 'utf8'), '# notes\n');
  // A refused save answers 400, which Chromium logs on its own; anything else is a fault.
  assert.deepEqual(problems.filter((p) => !p.includes('Failed to load resource')), []);
});
