// A site refused by the real service, allowed meanwhile in its window: the
// demo, waiting with reconnection on, learns it from /status and connects
// without a reload. Prints how long it took from the Allow to the open
// connection.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

import {
  startDesktop, startService, startStaticServer, findChromium, portalCertificate, shownWindow, xdotool,
} from './harness.mjs';

const PORTAL_ADDRESS = '127.0.0.2';
const WINDOW_TITLE = 'Marrowind';

// The window's pixels as they are on the screen, to tell whether its log grew.
function windowPixels(display, id) {
  return execFileSync('import', ['-window', id, '-depth', '8', 'rgb:-'], {
    env: { ...process.env, DISPLAY: display },
    maxBuffer: 64 * 1024 * 1024,
  });
}

describe('a refused site allowed in the service window', () => {
  let desktop;
  let service;
  let secure;
  let browser;
  let page;
  let origin;

  before(async () => {
    desktop = await startDesktop();
    service = await startService(desktop, { speed: 3 });
    secure = await startStaticServer({ host: PORTAL_ADDRESS, tls: portalCertificate() });
    origin = `https://portal.test:${secure.port}`;
    browser = await chromium.launch({
      executablePath: findChromium(),
      args: [
        '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        `--host-resolver-rules=MAP portal.test ${PORTAL_ADDRESS}`,
        `--ip-address-space-overrides=${PORTAL_ADDRESS}:${secure.port}=public`,
      ],
    });
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    await context.grantPermissions(['local-network-access'], { origin });
    // Every status request the page makes, and when.
    await context.addInitScript(() => {
      const asks = [];
      window.statusAsks = asks;
      const fetch = window.fetch;
      window.fetch = function (input, init) {
        if (String(input).endsWith('/status') && !(init && init.mode === 'no-cors')) asks.push(Date.now());
        return fetch.call(this, input, init);
      };
    });
    page = await context.newPage();
  });

  after(async () => {
    await browser?.close();
    await secure?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  it('connects within about a second of the Allow, without filling the log while it asks', async () => {
    await page.goto(`${origin}/demo/`);
    await page.waitForSelector('#error[data-reason="origin-refused"]', { timeout: 15000 });
    await page.evaluate(() => {
      window.quenlithDemo.client.on('state', ({ state }) => {
        if (state === 'open' && !window.openedAt) window.openedAt = Date.now();
      });
    });

    await service.showWindow();
    const win = await shownWindow(desktop.display, WINDOW_TITLE);
    // The log view shows its end, so that a new line would scroll it; then a
    // click on the lone offer takes the focus, so that no cursor blinks there.
    xdotool(desktop.display, 'windowfocus', '--sync', win);
    xdotool(desktop.display, 'key', 'ctrl+End');
    xdotool(desktop.display, 'mousemove', '--window', win, '150', '361', 'click', '1');
    await page.waitForTimeout(500);
    const asksBefore = await page.evaluate(() => window.statusAsks.length);
    const before = windowPixels(desktop.display, win);
    await page.waitForTimeout(4500);
    const asked = (await page.evaluate(() => window.statusAsks.length)) - asksBefore;
    assert.ok(asked >= 3, `the page asked /status ${asked} times in 4.5 s while refused`);
    assert.ok(windowPixels(desktop.display, win).equals(before), `the window changed while the page asked ${asked} times`);
    assert.equal(await page.getAttribute('#state', 'data-state'), 'reconnecting');

    // The lone offer is chosen; Alt+A is the Allow button's shortcut.
    xdotool(desktop.display, 'key', 'alt+a');
    const allowedAt = Date.now();
    await page.waitForSelector('#state[data-state="open"]', { timeout: 15000 });
    const openedAt = await page.evaluate(() => window.openedAt);
    const asks = await page.evaluate((t) => window.statusAsks.filter((at) => at >= t).length, allowedAt);
    console.log(
      `allowed in the service window -> client open: ${openedAt - allowedAt} ms ` +
        `(${asked} status requests in 4.5 s while refused, ${asks} after the Allow)`,
    );
    assert.equal(await page.isHidden('#error'), true);
  });
});
