// Why the demo cannot connect, in Debian's Chromium against the real service:
// pages from a site of their own (portal.test on 127.0.0.2, which Chromium
// is told to take for a public address), the browser's local-network
// permission, and the service's origin rule.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import http from 'node:http';
import net from 'node:net';

import { startDesktop, startService, startStaticServer, findChromium, portalCertificate } from './harness.mjs';

const PORTAL_ADDRESS = '127.0.0.2';

describe('the demo says why it cannot connect', () => {
  let desktop;
  let service;
  let local;
  let secure;
  let plain;
  let headless;
  let portal;
  const pages = [];

  const portalArgs = () => [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    `--host-resolver-rules=MAP portal.test ${PORTAL_ADDRESS}`,
    `--ip-address-space-overrides=${PORTAL_ADDRESS}:${secure.port}=public,${PORTAL_ADDRESS}:${plain.port}=public`,
  ];

  before(async () => {
    desktop = await startDesktop();
    local = await startStaticServer();
    secure = await startStaticServer({ host: PORTAL_ADDRESS, tls: portalCertificate() });
    plain = await startStaticServer({ host: PORTAL_ADDRESS });
    portal = { https: `https://portal.test:${secure.port}`, http: `http://portal.test:${plain.port}` };
    headless = await chromium.launch({ executablePath: findChromium(), args: portalArgs() });
  });

  after(async () => {
    for (const p of pages) await p.context().close().catch(() => {});
    await headless?.close();
    await service?.stop();
    await Promise.all([local?.stop(), secure?.stop(), plain?.stop()]);
    await desktop?.stop();
  });

  // The demo in a context of its own; `grant` gives it the local-network permission.
  async function openDemo(browser, origin, { grant = false } = {}) {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    if (grant) await context.grantPermissions(['local-network-access'], { origin });
    const page = await context.newPage();
    pages.push(page);
    await page.goto(`${origin}/demo/`);
    return page;
  }

  async function reasonShown(page) {
    await page.waitForSelector('#error:not([hidden])', { timeout: 15000 });
    return { reason: await page.getAttribute('#error', 'data-reason'), text: await page.textContent('#error') };
  }

  it('not-running: nothing listens on the port', async () => {
    const page = await openDemo(headless, local.url);
    const { reason, text } = await reasonShown(page);
    assert.equal(reason, 'not-running');
    assert.match(text, /quenlith is not running\. The quenlith service does not answer at ws:\/\/127\.0\.0\.1:21187\. Start quenlith/);
    await page.waitForFunction(() => /^Service not reachable, retrying/.test(document.getElementById('state-text').textContent));
  });

  // Another program on the port, before quenlith starts: one that answers HTTP
  // without CORS (the page's own fetch fails as if nothing listened), and one
  // that takes the connection and never answers.
  for (const [name, listen] of [
    ['answers HTTP that is not quenlith\'s', (done) => {
      const server = http.createServer((request, response) => {
        response.writeHead(404, { 'Content-Type': 'text/html' });
        response.end('<html><body>not here</body></html>');
      });
      server.listen(21187, '127.0.0.1', () => done(server));
    }],
    ['takes the connection and never answers', (done) => {
      const held = [];
      const server = net.createServer((socket) => held.push(socket));
      server.on('close', () => held.forEach((s) => s.destroy()));
      server.listen(21187, '127.0.0.1', () => done(server));
      const close = server.close.bind(server);
      server.close = (callback) => { held.forEach((s) => s.destroy()); return close(callback); };
    }],
  ]) {
    it(`port-taken: another program ${name}`, async () => {
      const squatter = await new Promise((resolve) => listen(resolve));
      try {
        const page = await openDemo(headless, local.url);
        const { reason, text } = await reasonShown(page);
        assert.equal(reason, 'port-taken');
        assert.match(text, /Another program answers at 127\.0\.0\.1:21187, not quenlith/);
        await page.context().close();
      } finally {
        await new Promise((resolve) => squatter.close(resolve));
      }
    });
  }

  it('blocked-by-browser: headless Chromium denies the permission', async () => {
    service = await startService(desktop, { speed: 3 });
    const page = await openDemo(headless, portal.https);
    const { reason, text } = await reasonShown(page);
    assert.equal(reason, 'blocked-by-browser');
    assert.match(text, /blocks https:\/\/portal\.test:\d+ from reaching programs on this computer/);
    assert.match(text, /Site settings, set "Apps on device"/);
    assert.equal(await page.evaluate(() => navigator.permissions.query({ name: 'loopback-network' }).then((s) => s.state)), 'denied');
    assert.match(await page.textContent('#state-text'), /^Blocked by the browser, retrying/);
  });

  it('blocked-by-browser: a page over plain http, which the browser never asks about', async () => {
    const page = await openDemo(headless, portal.http);
    const { reason, text } = await reasonShown(page);
    assert.equal(reason, 'blocked-by-browser');
    assert.match(text, /http:\/\/portal\.test:\d+ .*not served over https\. Open it over https/);
  });

  it('origin-refused: the permission granted, but the service does not accept the site', async () => {
    const page = await openDemo(headless, portal.https, { grant: true });
    const { reason, text } = await reasonShown(page);
    assert.equal(reason, 'origin-refused');
    assert.match(text, new RegExp(`does not accept pages from ${portal.https.replace(/\./g, '\\.')}\\. Allow the site from quenlith's icon`));
    assert.match(text, /Security\/AllowedOrigins in quenlith\.ini/);
  });

  it('with the permission granted and the site allowed, connects and captures', async () => {
    await service.stop();
    service = await startService(desktop, { finger: 2, speed: 3 }, { ini: `[Security]\nAllowedOrigins=${portal.https}\n` });
    const page = await openDemo(headless, portal.https, { grant: true });
    await page.waitForSelector('#state[data-state="open"]', { timeout: 15000 });
    assert.match(await page.textContent('#protocol'), /^2 /);
    await page.click('#btn-capture');
    await page.waitForFunction(() => document.getElementById('template2').title.length > 100, null, { timeout: 30000 });
  });

  it('waits while the browser asks the person, and connects once the site is allowed, without a reload', async () => {
    // Only a browser with a window shows the question; headless denies at once.
    const windowed = await chromium.launch({
      executablePath: findChromium(),
      headless: false,
      args: portalArgs(),
      env: { ...process.env, DISPLAY: desktop.display },
    });
    try {
      const page = await openDemo(windowed, portal.https);
      await page.waitForSelector('#state[data-state="waiting-for-permission"]', { timeout: 15000 });
      const { reason, text } = await reasonShown(page);
      assert.equal(reason, 'waiting-for-permission');
      assert.match(text, /choose Allow/);
      // Longer than the client's connect timeout (5 s): it does not give up.
      await page.waitForTimeout(6000);
      assert.equal(await page.getAttribute('#state', 'data-state'), 'waiting-for-permission');
      await page.context().grantPermissions(['local-network-access'], { origin: portal.https });
      await page.waitForSelector('#state[data-state="open"]', { timeout: 15000 });
      assert.equal(await page.isHidden('#error'), true);
    } finally {
      await windowed.close();
    }
  });
});
