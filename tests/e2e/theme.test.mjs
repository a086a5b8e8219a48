// The page's own fonts and the themes' artwork in a real browser. Both monospaced Chinese
// fonts load on demand, with `swap`, and set a Chinese character exactly two Latin cells
// wide. Every theme is then applied through the settings dialog behind a live terminal
// showing a table of Chinese and ASCII; the artwork themes draw their picture and the
// plain ones none; a busy user picture then replaces the artwork at the default opacity.
// Set VORPEX_E2E_SHOTS to a folder to keep a screenshot of every theme, and of the user
// picture behind a dark and a light theme, at 1280 × 800 and 900 × 560.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { addPasswordHost, launchBrowser, openInterface, shot } from './lib/browser.mjs';
import { startRig } from './lib/rig.mjs';
import { startServer } from './lib/server.mjs';

const FAMILIES = ['Vorpex Mono KuaiLe', 'Vorpex Mono XiaoWei'];
const THEMES = ['cloud-night', 'cloud-day', 'peach-night', 'peach-day', 'starry-night', 'starry-day', 'mint-night', 'mint-day', 'pure-black', 'pure-white'];

// Box drawing, Chinese and ASCII in one table, and the eight colours: it lines up only
// when every Chinese character takes exactly two cells.
const TABLE = `#!/bin/sh
printf '%s\\n' \\
  '┌──────────┬────────┬──────┐' \\
  '│ 名称     │ 大小   │ 状态 │' \\
  '├──────────┼────────┼──────┤' \\
  '│ app.log  │ 12 KB  │ 正常 │' \\
  '│ 数据库   │ 3.4 MB │ OK   │' \\
  '│ 备份文件 │ 980 B  │ 过期 │' \\
  '└──────────┴────────┴──────┘'
for i in 0 1 2 3 4 5 6 7; do printf '\\033[3%sm色%s \\033[9%smbright%s\\033[0m ' "$i" "$i" "$i" "$i"; done
echo
`;

let rig;
let server;
let browser;
let scripts;

before(async () => {
  // The rig's account shares this machine's file system and runs the script from here;
  // the in-page chooser starts here too, where a busy photo-like picture waits.
  scripts = await mkdtemp(path.join(tmpdir(), 'vorpex-theme-'));
  await chmod(scripts, 0o755);
  await writeFile(path.join(scripts, 'table.sh'), TABLE, { mode: 0o755 });
  await promisify(execFile)('convert', ['-size', '800x500', '-seed', '7', 'plasma:fractal', path.join(scripts, 'busy.png')]);
  rig = await startRig(['sshd']);
  server = await startServer({ env: { HOME: scripts } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await rig?.stop();
  if (scripts) await rm(scripts, { recursive: true, force: true });
});

test('the bundled fonts load on demand with swap and keep Chinese at two Latin cells', { timeout: 60_000 }, async () => {
  const { page, problems } = await openInterface(browser, server.url);
  await page.waitForFunction((families) => families.every((f) => [...document.fonts].some((face) => face.family.replace(/"/g, '') === f)), FAMILIES);
  const found = await page.evaluate(async (families) => {
    const result = {};
    for (const family of families) {
      const faces = [...document.fonts].filter((face) => face.family.replace(/"/g, '') === family);
      const loading = await document.fonts.load(`40px "${family}"`, '中a');
      const lines = ['│ 数据库   │ 3.4 MB │', '│ app.log  │ 12 KB  │'];
      await document.fonts.load(`40px "${family}"`, lines.join(''));
      // Laid out as the page lays out text, in a span of its own per sample.
      const width = (text) => {
        const span = document.createElement('span');
        span.style.cssText = `font: 40px "${family}", monospace; white-space: pre; position: absolute`;
        span.textContent = text;
        document.body.append(span);
        const measured = span.getBoundingClientRect().width;
        span.remove();
        return measured;
      };
      result[family] = {
        faces: faces.length,
        swap: faces.every((face) => face.display === 'swap'),
        loadedFor: loading.length,
        loaded: faces.filter((face) => face.status === 'loaded').length,
        a: width('a'),
        zhong: width('中'),
        lines: lines.map(width),
      };
    }
    return result;
  }, FAMILIES);
  for (const family of FAMILIES) {
    const f = found[family];
    assert.equal(f.swap, true, family);
    // The Latin face and the Chinese slice holding 中; far from every slice.
    assert.equal(f.loadedFor, 2, family);
    assert.ok(f.faces > 20 && f.loaded < f.faces / 2, `${family}: ${JSON.stringify(f)}`);
    // JetBrains Mono's 600-unit cell at 40 px, where a fallback font would differ.
    assert.equal(f.a, 24, family);
    assert.equal(f.zhong, 2 * f.a, family);
    assert.deepEqual(f.lines, [21 * f.a, 21 * f.a], family);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

async function shootBoth(page, name) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(300);
  await shot(page, `${name}-1280.png`);
  await page.setViewportSize({ width: 900, height: 560 });
  await page.waitForTimeout(300);
  await shot(page, `${name}-900.png`);
  await page.setViewportSize({ width: 1280, height: 800 });
}

async function chooseUserPicture(page) {
  await page.getByTestId('open-settings').click();
  const dialog = page.getByRole('dialog', { name: '设置' });
  await dialog.getByRole('button', { name: '选择图片' }).click();
  const chooser = page.getByRole('dialog', { name: '选择背景图' });
  await chooser.locator('.chooser-row[data-name="busy.png"]').click();
  await chooser.getByRole('button', { name: '确定', exact: true }).click();
  await dialog.locator('.bg-thumb img').waitFor();
  await dialog.getByRole('button', { name: '保存', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.toast').waitFor({ state: 'detached', timeout: 10_000 });
}

async function applyTheme(page, id) {
  await page.getByTestId('open-settings').click();
  const dialog = page.getByRole('dialog', { name: '设置' });
  const card = dialog.locator(`[data-theme-id="${id}"]`);
  if ((await card.getAttribute('aria-pressed')) === 'true') {
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    return;
  }
  await card.click();
  await dialog.getByRole('button', { name: '保存', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.toast').waitFor({ state: 'detached', timeout: 10_000 });
}

test('every theme behind a live terminal: artwork for eight, none for the plain pair', { timeout: 240_000 }, async () => {
  await server.ipc('set_setting', { key: 'term.fontFamily', value: '"Vorpex Mono KuaiLe", "ZCOOL KuaiLe", "Microsoft YaHei UI", monospace' });
  const { page, problems } = await openInterface(browser, server.url);
  await addPasswordHost(page, { alias: 'theme-box', host: rig.sshd.host, port: rig.sshd.port, user: rig.sshd.user, password: rig.sshd.password });
  await page.locator('.host-library').getByRole('treeitem', { name: /^theme-box，/ }).dblclick();
  const trust = page.getByRole('dialog', { name: '确认主机身份' });
  await trust.getByRole('button', { name: '信任并连接' }).click({ timeout: 20_000 });
  await page.locator('.statusbar').getByText('已连接').waitFor({ timeout: 20_000 });
  // The back end types the working-directory hook into the new shell first: wait until
  // the search bar finds it, so the script's line does not mix with it.
  const terminal = page.locator('.pane:not([hidden]) [data-testid=terminal-view] .xterm');
  const field = page.getByRole('search', { name: '终端内搜索' }).getByPlaceholder('搜索终端输出');
  const counter = page.locator('.term-search-count');
  for (let tries = 0; ; tries += 1) {
    await terminal.click();
    await page.keyboard.press('Control+Shift+F');
    await field.fill('.vorpex_cwd.sh');
    await page.waitForFunction(() => document.querySelector('.term-search-count')?.textContent !== '');
    const found = /\d/.test(await counter.textContent());
    await field.press('Escape');
    if (found) break;
    assert.ok(tries < 40, 'the working-directory hook never showed');
    await page.waitForTimeout(500);
  }
  await terminal.click();
  await page.keyboard.type(`clear; sh ${path.join(scripts, 'table.sh')}`);
  await page.keyboard.press('Enter');
  await page.waitForTimeout(500);

  const layer = page.getByTestId('window-background');
  for (const id of THEMES) {
    await applyTheme(page, id);
    if (id.startsWith('pure-')) {
      await layer.waitFor({ state: 'detached' });
    } else {
      await layer.waitFor();
      const image = await layer.evaluate((el) => el.style.backgroundImage);
      assert.match(image, new RegExp(`${id}-[\\w-]+\\.png`), id);
      // The picture is served, not just named.
      const status = await page.evaluate(async (url) => (await fetch(url)).status, /url\("(.+)"\)/.exec(image)[1]);
      assert.equal(status, 200, id);
    }
    await shootBoth(page, `theme-${id}`);
  }

  // A user picture replaces the artwork, at the default opacity.
  await chooseUserPicture(page);
  for (const id of ['cloud-day', 'cloud-night']) {
    await applyTheme(page, id);
    await page.waitForFunction(() => document.querySelector('[data-testid=window-background]')?.style.backgroundImage.startsWith('url("data:image/png'));
    assert.equal(await layer.evaluate((el) => el.style.opacity), '0.35');
    await shootBoth(page, `picture-${id}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
