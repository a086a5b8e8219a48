// Headless Chromium from the system package, driven by playwright-core, with the flags
// that keep it from reaching the network on its own.

import { chromium } from 'playwright-core';
import path from 'node:path';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

const executablePath = process.env.VORPEX_CHROMIUM ?? '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({ executablePath, args: CHROMIUM_ARGS });
}

// A browser whose profile, caches included, lives in `dir` and outlasts it.
export function launchProfile(dir, viewport) {
  return chromium.launchPersistentContext(dir, { executablePath, args: CHROMIUM_ARGS, viewport });
}

// Collects console errors, uncaught page errors and CSP violations, which a finished
// page never has.
export function watchProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return problems;
}

// A new 1280 × 800 page on the served interface, once its host library shows, with the
// problems it collects.
export async function openInterface(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = watchProblems(page);
  await page.goto(url);
  await page.locator('.host-library').waitFor({ timeout: 15_000 });
  return { page, problems };
}

// Saves a password host through the host editor's form, as a user would.
export async function addPasswordHost(page, { alias, host, port, user, password }) {
  await page.locator('.host-library').getByRole('button', { name: '新建主机', exact: true }).click();
  const form = page.getByRole('dialog', { name: '新建主机' });
  await form.getByLabel('别名', { exact: true }).fill(alias);
  await form.getByLabel('地址', { exact: true }).fill(host);
  await form.getByLabel('端口', { exact: true }).fill(String(port));
  await form.getByLabel('用户名', { exact: true }).fill(user);
  await form.getByLabel('密码', { exact: true }).fill(password);
  await form.getByRole('button', { name: '保存' }).click();
  await form.waitFor({ state: 'detached' });
}

// Keeps a screenshot of the page when VORPEX_E2E_SHOTS names a folder, for a person to look at.
export async function shot(page, name) {
  if (process.env.VORPEX_E2E_SHOTS) await page.screenshot({ path: path.join(process.env.VORPEX_E2E_SHOTS, name) });
}
