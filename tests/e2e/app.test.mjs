// The whole road: the served page, opened in headless Chromium with its printed URL,
// talks to the back end over its socket and shows the version without having loaded the
// terminal widget; exit_app ends the process.
// Set VORPEX_E2E_SHOTS to a folder to keep a screenshot of the page.

import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, watchProblems } from './lib/browser.mjs';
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

test('the page shows the version, keeps its token across a reload, and exit_app ends the process', { timeout: 60_000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
  const problems = watchProblems(page);

  const response = await page.goto(server.url);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-security-policy'] ?? '', /default-src 'self'/);

  const version = page.getByTestId('app-version');
  await version.waitFor({ timeout: 15_000 });
  assert.match(await version.textContent(), /1\.3\.0/);
  assert.equal(await page.title(), 'Vorpex');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  // The first screen comes without the terminal widget (its styles come with its code),
  // which loads with the first terminal.
  const widgetRules = await page.evaluate(
    () => [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).filter((rule) => rule.selectorText?.startsWith('.xterm')).length,
  );
  assert.equal(widgetRules, 0);

  // The token left the address bar and stays in this tab only.
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('vorpex.token')), server.token);

  if (process.env.VORPEX_E2E_SHOTS)
    await page.screenshot({ path: path.join(process.env.VORPEX_E2E_SHOTS, 'frame.png') });

  await page.reload();
  await version.waitFor({ timeout: 15_000 });
  assert.match(await version.textContent(), /1\.3\.0/);
  assert.deepEqual(problems, []);

  assert.equal(await server.ipc('exit_app'), null);
  const { code, signal } = await server.exited;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, server.stderr());
});
