// The application frame in a real browser against the served back end: the start screen
// gives way to the frame with the default theme on the root element and no window
// buttons (there is no desktop window), the about and
// shortcuts dialogs open and close with focus handed back, shortcuts stay out of the
// search field, tabs opened from the host library come back after a reload as paused,
// and the frame fits the window at both sizes.
// Set VORPEX_E2E_SHOTS to a folder to keep screenshots at both window sizes.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, watchProblems, shot } from './lib/browser.mjs';
import { startServer } from './lib/server.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The frame fills the window exactly: with anything larger, bringing an element into view
// (as focusing it does) shifts the whole frame, and the page cannot be scrolled back.
function fitsWindow(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    return { width: root.scrollWidth - innerWidth, height: root.scrollHeight - innerHeight };
  });
}

function host(alias, address, port = 22) {
  return { alias, address, port, username: 'root', authType: 'password' };
}

// Remembers, from the first script on, whether "正在启动…" was shown before the frame.
function watchStart() {
  window.__startSeen = false;
  new MutationObserver(() => {
    if (document.querySelector('.frame')) return;
    if (document.querySelector('.start-text')?.textContent === '正在启动…') window.__startSeen = true;
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

test('the frame: start, theme, dialogs, shortcuts, and tabs restored as paused after a reload', { timeout: 90_000 }, async () => {
  await server.ipc('save_host', { id: null, input: host('web-01', '10.0.0.1') });
  await server.ipc('save_host', { id: null, input: host('db-main', 'db.example.com', 2222) });

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watchProblems(page);
  await page.addInitScript(watchStart);
  await page.goto(server.url);

  const version = page.getByTestId('app-version');
  await version.waitFor({ timeout: 15_000 });
  assert.equal(await version.textContent(), 'v1.3.0');
  assert.equal(await page.evaluate(() => window.__startSeen), true, 'the start screen came first');

  // The default theme is on the root element.
  const theme = await page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    return {
      mode: root.dataset.theme,
      family: root.dataset.themeFamily,
      shape: root.dataset.themeShape,
      bg: style.getPropertyValue('--bg-app'),
      radius: style.getPropertyValue('--r-sm'),
      termBlue: style.getPropertyValue('--term-blue'),
    };
  });
  assert.deepEqual(theme, { mode: 'dark', family: 'cloud', shape: 'round', bg: '#1c1b2e', radius: '10px', termBlue: '#b9a4ff' });
  // Its artwork is drawn behind the panels, which give way to it.
  await page.getByTestId('window-background').waitFor({ timeout: 15_000 });
  const backdrop = await page.evaluate(() => ({
    image: getComputedStyle(document.querySelector('[data-testid=window-background]')).backgroundImage,
    body: getComputedStyle(document.body).backgroundColor,
  }));
  assert.match(backdrop.image, /cloud-night[^"]*\.png/);
  assert.equal(backdrop.body, 'rgba(0, 0, 0, 0)');

  // Served without a desktop window: no window buttons.
  assert.equal(await page.locator('.window-buttons').count(), 0);

  // Nothing open yet: the library's counts and the empty terminal area.
  await page.getByText('选择左侧主机以打开终端').waitFor();
  await page.locator('.statusbar').getByText('主机 2').waitFor();

  // About: the back end's facts; Escape closes it and focus goes back to its button.
  const aboutButton = page.getByTestId('open-about');
  await aboutButton.click();
  const about = page.getByRole('dialog', { name: '关于 Vorpex' });
  await about.waitFor();
  assert.match(await about.textContent(), /Vorpex - 轻量级 Windows SSH 客户端.*版本1\.3\.0.*作者/s);
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'open-about');

  // Shortcuts: one row per entry; Tab stays inside the dialog.
  await page.getByTestId('open-shortcuts').click();
  const shortcuts = page.getByRole('dialog', { name: '快捷键' });
  await shortcuts.waitFor();
  assert.equal(await shortcuts.locator('.shortcut-row').count(), 13);
  for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role=dialog]')), true);
  await page.keyboard.press('Escape');
  await shortcuts.waitFor({ state: 'detached' });

  // Open two hosts from the library; opening one again activates its tab.
  const library = page.locator('.sidebar');
  await library.getByText('web-01', { exact: true }).dblclick();
  await library.getByText('db-main', { exact: true }).dblclick();
  await library.getByText('web-01', { exact: true }).dblclick();
  const tabs = page.getByTestId('tab');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 2);
  assert.equal(await page.locator('[data-testid=tab][aria-selected=true]').textContent(), 'web-01');
  await shot(page, 'frame-1280.png');
  assert.deepEqual(await fitsWindow(page), { width: 0, height: 0 });

  // A shortcut typed into the search field does nothing; outside it, it acts.
  await page.locator('#host-search').focus();
  await page.keyboard.press('Control+Shift+H');
  assert.equal(await page.getByRole('dialog').count(), 0);
  await page.locator('#host-search').blur();
  await page.keyboard.press('Control+Shift+H');
  const history = page.getByRole('dialog', { name: '命令历史 · web-01' });
  await history.waitFor();
  await history.getByText('还没有命令记录').waitFor();
  await history.getByRole('button', { name: '关闭' }).last().click();

  // Reload: the same tabs in the same order with the same one active. A restored tab
  // stays paused until it is shown (the active one may start connecting at once).
  await tabs.nth(1).click();
  await page.reload();
  await version.waitFor({ timeout: 15_000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=tab]').length === 2);
  assert.deepEqual(await tabs.allTextContents(), ['web-01', 'db-main']);
  assert.equal(await page.locator('[data-testid=tab][aria-selected=true]').textContent(), 'db-main');
  assert.equal(await tabs.nth(0).locator('.dot').getAttribute('class'), 'dot idle');
  assert.equal(await tabs.nth(0).getAttribute('title'), 'web-01 — 10.0.0.1:22');
  await page.locator('.statusbar').getByText('root@db.example.com:2222').waitFor();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vorpex.open_tabs')));
  assert.deepEqual(stored, {
    activeIndex: 1,
    tabs: [
      { hostId: 1, alias: 'web-01', username: 'root', address: '10.0.0.1', port: 22 },
      { hostId: 2, alias: 'db-main', username: 'root', address: 'db.example.com', port: 2222 },
    ],
  });

  await page.setViewportSize({ width: 900, height: 560 });
  await shot(page, 'frame-900.png');
  assert.deepEqual(await fitsWindow(page), { width: 0, height: 0 });
  assert.deepEqual(problems, []);
  await page.close();
});
