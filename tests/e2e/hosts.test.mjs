// The host library in the page: a host made in the editor (after its blank-alias
// message), dragged into a group, and an OpenSSH config imported through the preview,
// each checked in the page and in the back end's records.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openInterface } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

let server;
let browser;
let page;
let problems;
let scratch;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  scratch = await mkdtemp(path.join(tmpdir(), 'vorpex-hosts-e2e-'));
  ({ page, problems } = await openInterface(browser, server.url));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const sidebar = () => page.locator('.host-library');
const hostRow = (alias, endpoint) => sidebar().getByRole('treeitem', { name: `${alias}，${endpoint}`, exact: true });
const toast = (text) => page.getByText(text, { exact: true });

async function hostNamed(alias) {
  const hosts = await server.ipc('list_hosts', { search: null });
  return hosts.find((host) => host.alias === alias);
}

test('the editor refuses a blank alias, then saves the host and the sidebar lists it', { timeout: 60_000 }, async () => {
  await sidebar().getByRole('button', { name: '新建主机', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '新建主机' });
  await dialog.waitFor();

  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByRole('alert').filter({ hasText: '别名不能为空' }).waitFor();
  assert.equal(await dialog.getByLabel('别名', { exact: true }).evaluate((el) => el === document.activeElement), true);

  await dialog.getByLabel('别名', { exact: true }).fill('  web-01  ');
  await dialog.getByLabel('地址', { exact: true }).fill('10.0.0.5');
  await dialog.getByLabel('端口', { exact: true }).fill('');
  await dialog.getByLabel('用户名', { exact: true }).fill('deploy');
  await dialog.getByLabel('密码', { exact: true }).fill('s3cret');
  await dialog.getByRole('button', { name: '保存' }).click();

  await toast('主机已保存').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await hostRow('web-01', 'deploy@10.0.0.5:22').waitFor();

  const saved = await hostNamed('web-01');
  assert.ok(saved, 'the back end holds the host');
  assert.deepEqual(
    { address: saved.address, port: saved.port, username: saved.username, authType: saved.authType, groupId: saved.groupId },
    { address: '10.0.0.5', port: 22, username: 'deploy', authType: 'password', groupId: null },
  );
  assert.equal(JSON.stringify(saved).includes('s3cret'), false);
});

test('a host dragged onto a group header moves into that group', { timeout: 60_000 }, async () => {
  await sidebar().getByRole('button', { name: '新建分组', exact: true }).click();
  const prompt = page.getByRole('dialog', { name: '新建分组' });
  await prompt.getByLabel('名称').fill('生产环境');
  await prompt.getByRole('button', { name: '创建' }).click();
  await toast('已新建分组「生产环境」').waitFor();
  const header = sidebar().getByRole('treeitem', { name: /^分组 生产环境，0 台主机$/ });
  await header.waitFor();

  const row = hostRow('web-01', 'deploy@10.0.0.5:22');
  const from = await row.boundingBox();
  const to = await header.boundingBox();
  await page.mouse.move(from.x + 40, from.y + from.height / 2);
  await page.mouse.down();
  // Under the threshold nothing is dragged yet.
  await page.mouse.move(from.x + 42, from.y + from.height / 2 + 3);
  assert.equal(await page.evaluate(() => document.body.classList.contains('row-dragging')), false);
  await page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 8 });
  assert.equal(await page.evaluate(() => document.body.classList.contains('row-dragging')), true);
  await page.getByText('移到根层（不分组）').waitFor();
  await page.mouse.up();

  await sidebar().getByRole('treeitem', { name: /^分组 生产环境，1 台主机$/ }).waitFor();
  const group = (await server.ipc('list_groups')).find((g) => g.name === '生产环境');
  assert.equal((await hostNamed('web-01')).groupId, group.id);
  assert.equal(await page.evaluate(() => document.body.classList.contains('row-dragging')), false);
});

test('an OpenSSH config is imported through the preview', { timeout: 60_000 }, async () => {
  const config = path.join(scratch, 'config');
  await writeFile(
    config,
    [
      'Host *',
      '  ServerAliveInterval 30',
      'Host app1 app2',
      '  HostName 10.9.0.1',
      '  User deploy',
      '  IdentityFile /keys/id_ed25519',
      'Host inner',
      '  HostName 10.9.0.3',
      '  User ops',
      '  ProxyJump app1',
      'Host again',
      '  HostName 10.0.0.5',
      '  User deploy',
      '',
    ].join('\n'),
  );

  await sidebar().getByRole('button', { name: '导入主机（~/.ssh/config 或 JSON）' }).click();
  const prompt = page.getByRole('dialog', { name: '选择要导入的文件' });
  await prompt.getByLabel('文件路径').fill(config);
  await prompt.getByLabel('文件路径').press('Enter');

  const preview = page.getByRole('dialog', { name: '导入主机' });
  await preview.waitFor();
  await preview.getByText(`来源：SSH 配置 · ${config}`).waitFor();
  await preview.getByText('解析出 4 台主机 其中 1 台与现有主机重复，将跳过').waitFor();
  assert.equal(await preview.locator('.hi-item').count(), 4);
  assert.equal(await preview.getByText('私钥', { exact: true }).count(), 2);
  assert.equal(await preview.getByTitle('ProxyJump: app1').count(), 1);
  await preview.getByText('第 3 行：一行声明了多个主机（2），已全部导入').waitFor();

  await preview.getByRole('button', { name: '导入 3 台' }).click();
  await toast('已导入 3 台主机，跳过 1 台重复').waitFor();
  await preview.waitFor({ state: 'detached' });
  await hostRow('app1', 'deploy@10.9.0.1:22').waitFor();
  await hostRow('inner', 'ops@10.9.0.3:22').waitFor();

  const app1 = await hostNamed('app1');
  const inner = await hostNamed('inner');
  assert.deepEqual({ authType: app1.authType, keyPath: app1.keyPath }, { authType: 'key', keyPath: '/keys/id_ed25519' });
  assert.equal(inner.jumpHostId, app1.id);
  assert.equal(await hostNamed('again'), undefined);
  assert.deepEqual(problems, []);
});
