// Headless Chromium from the system package, driven by playwright-core, with the flags
// that keep it from reaching the network on its own.

import { chromium } from 'playwright-core';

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

export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.VORPEX_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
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
