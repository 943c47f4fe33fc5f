// The service's status endpoint as a page reads it with fetch() in Debian's
// Chromium: CORS lets any page read it, the preflight passes, and it says
// whether the page's origin would be accepted. Needs QUENLITH_BIN and port 21187.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { startDesktop, startService, startStaticServer, findChromium } from './harness.mjs';

const STATUS_URL = 'http://127.0.0.1:21187/status';

// From the page: the answer's status, headers the page can read, and body.
async function fetchFromPage(page, url, init = {}) {
  return page.evaluate(
    async ({ url, init }) => {
      const response = await fetch(url, init);
      return {
        status: response.status,
        type: response.headers.get('content-type'),
        body: await response.text(),
      };
    },
    { url, init },
  );
}

describe('the status endpoint in Chromium', () => {
  let desktop;
  let service;
  let web;
  let browser;
  let port;

  before(async () => {
    desktop = await startDesktop();
    service = await startService(desktop, { serial: 'STATUS01' });
    web = await startStaticServer();
    port = new URL(web.url).port;
    browser = await chromium.launch({
      executablePath: findChromium(),
      // A name for the same static server, for an origin the service does not accept.
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
        '--host-resolver-rules=MAP other.test 127.0.0.1'],
    });
  });

  after(async () => {
    await browser?.close();
    await web?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  it('tells a page of this machine that it may connect', async () => {
    const page = await browser.newPage();
    await page.goto(`${web.url}/demo/`);
    const answer = await fetchFromPage(page, STATUS_URL);
    assert.equal(answer.status, 200);
    assert.equal(answer.type, 'application/json');
    const { version, ...rest } = JSON.parse(answer.body);
    assert.match(version, /^\d+\.\d+\.\d+$/);
    assert.deepEqual(rest, {
      service: 'quenlith', protocols: [1, 2], origin: `http://127.0.0.1:${port}`, originAllowed: true,
    });
    assert.ok(!answer.body.includes('STATUS01'));
    await page.close();
  });

  it('tells another site, after a preflight, that it would be refused', async () => {
    const page = await browser.newPage();
    await page.goto(`http://other.test:${port}/demo/`);
    // A header of its own makes Chromium ask with OPTIONS first.
    const answer = await fetchFromPage(page, `${STATUS_URL}?from=page`, { headers: { 'X-Trace': '1' } });
    assert.equal(answer.status, 200);
    const body = JSON.parse(answer.body);
    assert.equal(body.origin, `http://other.test:${port}`);
    assert.equal(body.originAllowed, false);
    // The socket it would open next is refused, as /status said.
    const opened = await page.evaluate(
      () => new Promise((resolve) => {
        const socket = new WebSocket('ws://127.0.0.1:21187/v2');
        socket.onopen = () => resolve(true);
        socket.onerror = () => resolve(false);
      }),
    );
    assert.equal(opened, false);
    await page.close();
  });

  it('gives a readable short answer to other plain requests', async () => {
    const page = await browser.newPage();
    await page.goto(`${web.url}/demo/`);
    for (const [path, status] of [['/', 426], ['/v2', 426], ['/nothing', 404]]) {
      const answer = await fetchFromPage(page, `http://127.0.0.1:21187${path}`);
      assert.equal(answer.status, status, path);
      assert.equal(answer.type, 'text/plain; charset=utf-8');
      assert.equal(answer.body.split('\n').length, 2, answer.body);
    }
    const post = await fetchFromPage(page, STATUS_URL, { method: 'POST' });
    assert.equal(post.status, 405);
    await page.close();
  });
});
