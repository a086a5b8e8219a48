// The settings dialog in a real browser against the served back end: opened by its
// button and by Ctrl+,; a theme and terminal font saved and kept across a reload; an
// edit discarded through the confirmation; pages reset to their defaults; background
// copies tidied on discard and on save, the saved one drawn behind the window; a
// trusted host key deleted. The page runs without native dialogs, so pictures come from
// the in-page chooser, which starts at the HOME given to the back end and lists only
// folders and pictures.
// Set VORPEX_E2E_SHOTS to a folder to keep screenshots at both window sizes.

import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, watchProblems, shot } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

let server;
let browser;
let pictures;

// A valid 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

before(async () => {
  pictures = await mkdtemp(path.join(tmpdir(), 'vorpex-pictures-'));
  for (const name of ['one.png', 'two.png']) await writeFile(path.join(pictures, name), PNG);
  await writeFile(path.join(pictures, 'notes.txt'), 'not a picture');
  await mkdir(path.join(pictures, 'more'));
  server = await startServer({ env: { HOME: pictures } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (pictures) await rm(pictures, { recursive: true, force: true });
});

async function storedCopies() {
  try {
    return (await readdir(path.join(server.dataDir, 'backgrounds'))).sort();
  } catch {
    return [];
  }
}

async function saveAndExpect(page, dialog, text) {
  await dialog.getByRole('button', { name: '保存', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.toast').getByText(text, { exact: true }).waitFor();
}

async function chooseBackground(page, dialog, file) {
  await dialog.getByRole('button', { name: /^(选择图片|更换图片)$/ }).click();
  const chooser = page.getByRole('dialog', { name: '选择背景图' });
  const rows = chooser.locator('.chooser-row');
  await rows.first().waitFor();
  assert.deepEqual(await rows.evaluateAll((els) => els.map((el) => el.dataset.name)), ['more', 'one.png', 'two.png']);
  const confirm = chooser.getByRole('button', { name: '确定', exact: true });
  assert.equal(await confirm.isDisabled(), true, 'nothing chosen yet');
  // One file only: a second click replaces the first.
  await rows.filter({ hasText: file === 'one.png' ? 'two.png' : 'one.png' }).click();
  await chooser.locator(`.chooser-row[data-name="${file}"]`).click();
  assert.equal(await chooser.locator('.chooser-row.selected').count(), 1);
  await shot(page, 'settings-chooser-1280.png');
  await confirm.click();
  await chooser.waitFor({ state: 'detached' });
  await dialog.locator('.bg-thumb img').waitFor();
}

function openSettings(page) {
  return page.getByRole('dialog', { name: '设置' });
}

test('the settings dialog: open, save, discard, reset, background copies, known hosts', { timeout: 120_000 }, async () => {
  await server.ipc('trust_host_key', { host: 'old.example', port: 22, algo: 'ssh-ed25519', fingerprint: 'SHA256:abcdef' });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watchProblems(page);
  await page.goto(server.url);
  const version = page.getByTestId('app-version');
  await version.waitFor({ timeout: 15_000 });
  const dialog = openSettings(page);

  // By the button: six pages; without changes Escape just closes and saving is off.
  await page.getByTestId('open-settings').click();
  await dialog.waitFor();
  assert.deepEqual(await dialog.locator('.settings-nav button').allTextContents(), ['主题与背景', '终端', '连接', '传输', '状态栏', '安全与诊断']);
  assert.equal(await dialog.getByRole('button', { name: '保存', exact: true }).isDisabled(), true);
  await shot(page, 'settings-1280.png');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // By Ctrl+,: a theme and a terminal font, saved.
  await page.keyboard.press('Control+,');
  await dialog.waitFor();
  await dialog.locator('[data-theme-id="mint-day"]').click();
  await dialog.getByText('有未保存的修改').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.themeFamily), 'cloud', 'nothing applies before saving');
  await dialog.getByRole('button', { name: '终端', exact: true }).click();
  await dialog.getByRole('button', { name: '字体族' }).click();
  await shot(page, 'settings-fonts-1280.png');
  // The page's own fonts count as installed before a face of theirs has loaded; a
  // family this machine lacks does not.
  const badges = (label) => dialog.getByRole('option', { name: label }).locator('.settings-badge').allTextContents();
  assert.deepEqual(await badges('等宽可爱（快乐体）'), []);
  assert.deepEqual(await badges('等宽可爱（小薇体）'), []);
  assert.deepEqual(await badges('Cascadia Code'), ['未安装']);
  // Escape closes the open list, not the dialog.
  await page.keyboard.press('Escape');
  await dialog.getByRole('listbox').waitFor({ state: 'detached' });
  assert.equal(await dialog.isVisible(), true);
  await dialog.getByRole('button', { name: '字体族' }).click();
  await dialog.getByRole('option', { name: /等宽可爱（快乐体）/ }).click();
  await saveAndExpect(page, dialog, '已保存并立即应用');
  const applied = () =>
    page.evaluate(() => ({
      family: document.documentElement.dataset.themeFamily,
      mode: document.documentElement.dataset.theme,
      termBg: getComputedStyle(document.documentElement).getPropertyValue('--term-bg'),
    }));
  assert.deepEqual(await applied(), { family: 'mint', mode: 'light', termBg: '#f2fbf7' });
  assert.equal(await server.ipc('get_setting', { key: 'theme' }), 'mint-day');
  assert.match(await server.ipc('get_setting', { key: 'term.fontFamily' }), /^"Vorpex Mono KuaiLe"/);

  // A reload keeps both.
  await page.reload();
  await version.waitFor({ timeout: 15_000 });
  assert.deepEqual(await applied(), { family: 'mint', mode: 'light', termBg: '#f2fbf7' });
  await page.getByTestId('open-settings').click();
  await dialog.getByRole('button', { name: '终端', exact: true }).click();
  assert.equal(await dialog.getByRole('button', { name: '字体族' }).textContent(), '等宽可爱（快乐体）');

  // Discarding: Escape asks; Escape again keeps editing; "放弃修改" drops the edit.
  await dialog.getByRole('button', { name: '连接', exact: true }).click();
  await dialog.getByRole('spinbutton', { name: '建连超时' }).fill('30');
  await page.keyboard.press('Escape');
  const confirm = page.getByRole('dialog', { name: '有未保存的修改' });
  await confirm.getByText('关闭将丢弃本次所有修改，且不会写入数据库。').waitFor();
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await dialog.getByRole('spinbutton', { name: '建连超时' }).inputValue(), '30');
  await dialog.getByRole('button', { name: '关闭', exact: true }).last().click();
  await confirm.getByRole('button', { name: '放弃修改' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await server.ipc('get_setting', { key: 'conn.timeoutSec' }), null);

  // Only the connect timeout: a message of its own.
  await page.keyboard.press('Control+,');
  await dialog.getByRole('button', { name: '连接', exact: true }).click();
  await dialog.getByRole('spinbutton', { name: '建连超时' }).fill('30');
  await saveAndExpect(page, dialog, '已保存；当前会话不变，新建连接时生效');
  assert.equal(await server.ipc('get_setting', { key: 'conn.timeoutSec' }), '30');

  // Resetting a page whose values are the defaults still deletes the stored keys; the
  // security page's reset covers the status bar too.
  await server.ipc('set_setting', { key: 'transfer.overwrite', value: 'overwrite' });
  await page.getByTestId('open-settings').click();
  await dialog.getByRole('button', { name: '状态栏', exact: true }).click();
  await dialog.getByRole('switch', { name: '网速' }).uncheck();
  await dialog.getByRole('button', { name: '安全与诊断', exact: true }).click();
  await dialog.getByRole('button', { name: '恢复本页默认' }).click();
  await dialog.getByRole('button', { name: '状态栏', exact: true }).click();
  assert.equal(await dialog.getByRole('switch', { name: '网速' }).isChecked(), true);
  await dialog.getByRole('button', { name: '传输', exact: true }).click();
  await dialog.getByRole('button', { name: '恢复本页默认' }).click();
  await saveAndExpect(page, dialog, '已恢复默认并保存');
  assert.equal(await server.ipc('get_setting', { key: 'transfer.overwrite' }), null);
  assert.equal(await server.ipc('get_setting', { key: 'status.net' }), null);

  // Two pictures then discard: both copies go. Two pictures then save: only the first goes.
  await page.getByTestId('open-settings').click();
  await chooseBackground(page, dialog, 'one.png');
  await chooseBackground(page, dialog, 'two.png');
  assert.equal((await storedCopies()).length, 2);
  await dialog.getByText('图片已复制到应用数据目录，原文件移动或删除不影响这里。').scrollIntoViewIfNeeded();
  await shot(page, 'settings-background-1280.png');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: '有未保存的修改' }).getByRole('button', { name: '放弃修改' }).click();
  await page.waitForFunction(() => !document.querySelector('.settings-dialog'));
  await page.waitForTimeout(200);
  assert.deepEqual(await storedCopies(), []);
  await page.getByTestId('open-settings').click();
  await chooseBackground(page, dialog, 'one.png');
  await chooseBackground(page, dialog, 'two.png');
  await saveAndExpect(page, dialog, '已保存并立即应用');
  const kept = await server.ipc('get_setting', { key: 'term.backgroundImage' });
  assert.deepEqual(await storedCopies(), [path.basename(kept)]);

  // The saved picture is drawn behind the whole window, at the default opacity.
  const layer = page.getByTestId('window-background');
  await layer.waitFor();
  assert.deepEqual(await layer.evaluate((el) => [el.style.backgroundImage.slice(0, 27), el.style.opacity]), ['url("data:image/png;base64,', '0.35']);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.background), 'on');
  await shot(page, 'background-1280.png');

  // A trusted host key listed and deleted.
  await page.getByTestId('open-settings').click();
  await dialog.getByRole('button', { name: '安全与诊断', exact: true }).click();
  const hosts = dialog.getByTestId('known-hosts');
  await hosts.getByText('old.example:22').waitFor();
  assert.match(await hosts.textContent(), /主机算法指纹old\.example:22ssh-ed25519SHA256:abcdef/);
  await page.setViewportSize({ width: 900, height: 560 });
  await shot(page, 'settings-900.png');
  await hosts.getByRole('button', { name: '删除' }).click();
  await hosts.getByText('暂无已信任的主机').waitFor();
  assert.deepEqual(await server.ipc('list_known_hosts'), []);

  assert.deepEqual(problems, []);
  await page.close();
});
