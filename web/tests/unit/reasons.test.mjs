// Why a connection does not open: the reasons the client tells the page, from
// the status request, the browser's local-network permission and the socket.
import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';

import { QuenlithClient, QuenlithError } from '../../quenlith.js';
import { startFakeService, nextEvent, settle } from './fake-service.mjs';

function rejectsWith(promise, code, pattern) {
  return assert.rejects(promise, (error) => {
    assert.ok(error instanceof QuenlithError, `expected a QuenlithError, got ${error}`);
    assert.equal(error.code, code, error.message);
    if (pattern) assert.match(error.message, pattern);
    return true;
  });
}

// A port where nothing listens.
async function deadUrl() {
  const probe = await startFakeService();
  await probe.close();
  return probe.url;
}

// The client reads the page it runs in from the globals a browser has.
function runAsPage(origin, secure) {
  const saved = { location: globalThis.location, isSecureContext: globalThis.isSecureContext };
  globalThis.location = new URL(origin);
  globalThis.isSecureContext = secure;
  return () => {
    globalThis.location = saved.location;
    globalThis.isSecureContext = saved.isSecureContext;
  };
}

class FakePermission extends EventTarget {
  constructor(state) {
    super();
    this.state = state;
  }
  set(state) {
    this.state = state;
    this.dispatchEvent(new Event('change'));
  }
}

// Chromium as a public page sees it: the socket and the status request reach
// the service only once the permission is granted, and never from a page that
// is not secure. While it is 'prompt' a request either waits for the person
// (mode 'ask') or is refused at once and the permission becomes 'denied'
// (mode 'deny', as headless Chromium does).
function fakeBrowser({ state = 'prompt', mode = 'ask', secure = true, dead }) {
  const permission = new FakePermission(state);
  const queried = [];
  const waiting = new Set();
  const browser = {
    permission,
    queried,
    aborted: 0,
    get waiting() {
      return waiting.size;
    },
    permissions: {
      async query({ name }) {
        queried.push(name);
        if (name !== 'loopback-network') throw new TypeError(`unknown permission ${name}`);
        return permission;
      },
    },
    fetch(url, init = {}) {
      const blocked = () => Promise.reject(new TypeError('Failed to fetch'));
      if (!secure || permission.state === 'denied') return blocked();
      if (permission.state === 'granted') return fetch(url, init);
      if (mode === 'deny') {
        permission.set('denied');
        return blocked();
      }
      return new Promise((resolve, reject) => {
        const entry = {
          allow: () => resolve(fetch(url, init)),
          block: () => reject(new TypeError('Failed to fetch')),
        };
        waiting.add(entry);
        init.signal?.addEventListener('abort', () => {
          if (!waiting.delete(entry)) return;
          browser.aborted += 1;
          reject(new DOMException('aborted', 'AbortError'));
        });
      });
    },
    // The person answers the prompt: the requests that waited go on or fail,
    // and the permission's change event comes a little later.
    answer(allow) {
      const state = allow ? 'granted' : 'denied';
      permission.state = state;
      for (const entry of [...waiting]) {
        waiting.delete(entry);
        if (allow) entry.allow();
        else entry.block();
      }
      setTimeout(() => permission.set(state), 50);
    },
    WebSocket: class extends WebSocket {
      constructor(url) {
        super(secure && permission.state === 'granted' ? url : `${dead}/v2`);
      }
    },
  };
  return browser;
}

const PUBLIC_PAGE = 'https://portal.test:8443';

describe('the reason a connection does not open', () => {
  const cleanups = [];
  afterEach(async () => {
    for (const undo of cleanups.splice(0).reverse()) await undo();
  });
  async function service(options) {
    const s = await startFakeService({ protocol: 2, ...options });
    cleanups.push(() => s.close());
    return s;
  }
  function client(options) {
    const c = new QuenlithClient({ WebSocket, ...options });
    cleanups.push(() => c.close());
    return c;
  }
  function asPage(origin, secure = true) {
    cleanups.push(runAsPage(origin, secure));
  }

  const refusals = [
    {
      name: 'the service refuses the origin',
      service: { refuse: 403, status: { originAllowed: false, origin: PUBLIC_PAGE } },
      code: 'origin-refused',
      text: /quenlith runs, but it does not accept pages from https:\/\/portal\.test:8443\. Allow the site from quenlith's icon .*Security\/AllowedOrigins in quenlith\.ini/,
    },
    {
      name: 'the service refuses a page opened as a file',
      service: { refuse: 403, status: { originAllowed: false, origin: 'null' } },
      code: 'origin-refused',
      text: /pages opened as files \(origin "null"\)\. Serve this page from http:\/\/localhost/,
    },
    {
      name: 'the service accepts the origin but not the connection',
      service: { refuse: 503, status: { originAllowed: true } },
      code: 'connect-failed',
      text: /quenlith runs at ws:\/\/127\.0\.0\.1:\d+ and accepts this page, but the connection did not open/,
    },
    {
      name: 'an older service refuses, and drops the status request',
      service: { refuse: 403 },
      code: 'not-running',
      text: /does not answer at ws:\/\/127\.0\.0\.1:\d+\. Start quenlith/,
    },
  ];
  for (const c of refusals) {
    it(`${c.name}: ${c.code}`, async () => {
      const s = await service(c.service);
      const quenlith = client({ url: s.url });
      await rejectsWith(quenlith.connect(), c.code, c.text);
      assert.equal(quenlith.state, 'closed');
      assert.equal(s.statusRequests.length, c.service.status ? 1 : 0);
    });
  }

  it('a status request that is never answered ends as not-running within the connect timeout', async () => {
    const s = await service({ refuse: 403, status: 'hang' });
    const quenlith = client({ url: s.url, connectTimeout: 100 });
    await rejectsWith(quenlith.connect(), 'not-running');
  });

  it('a connection that works makes no status request and asks for no permission', async () => {
    const s = await service({ status: { originAllowed: true } });
    const browser = fakeBrowser({ dead: await deadUrl() });
    const quenlith = client({ url: s.url, fetch: browser.fetch, permissions: browser.permissions });
    await quenlith.connect();
    assert.equal(quenlith.protocol, 2);
    assert.deepEqual(s.statusRequests, []);
    assert.deepEqual(browser.queried, []);
  });

  it('a page from this machine connects as before, without asking for the permission', async () => {
    asPage('http://127.0.0.1:8000');
    const s = await service({ status: { originAllowed: true } });
    const permissions = { query: () => assert.fail('a page from this machine needs no permission') };
    const quenlith = client({ url: s.url, permissions });
    await quenlith.connect();
    assert.deepEqual(s.statusRequests, []);
  });

  describe('a page from elsewhere, while the browser asks the person', () => {
    async function waiting({ status = { originAllowed: true }, connectTimeout = 20 } = {}) {
      asPage(PUBLIC_PAGE);
      const s = await service({ status });
      const browser = fakeBrowser({ dead: await deadUrl() });
      const quenlith = client({
        url: s.url,
        WebSocket: browser.WebSocket,
        fetch: browser.fetch,
        permissions: browser.permissions,
        connectTimeout,
      });
      const states = [];
      quenlith.on('state', ({ state }) => states.push(state));
      const connecting = quenlith.connect();
      let settled = null;
      connecting.then(
        () => (settled = 'resolved'),
        (error) => (settled = error.code),
      );
      await nextEvent(quenlith, 'state', (d) => d.state === 'waiting-for-permission');
      // Far longer than connectTimeout: nothing gives up while the person decides.
      await settle(150);
      assert.equal(settled, null);
      assert.equal(quenlith.state, 'waiting-for-permission');
      assert.equal(browser.waiting, 1, 'the status request brings up the question');
      assert.equal(s.connections, 0);
      return { s, browser, quenlith, states, connecting };
    }

    it('connects as soon as the permission is granted', async () => {
      const { s, browser, quenlith, states, connecting } = await waiting();
      browser.permission.set('granted');
      await connecting;
      assert.equal(quenlith.state, 'open');
      assert.equal(quenlith.protocol, 2);
      assert.deepEqual(states, ['connecting', 'waiting-for-permission', 'connecting', 'open']);
      assert.equal(browser.aborted, 1, 'the status request that waited is dropped');
      assert.equal(s.connections, 1);
    });

    it('connects when the person allows, once the status request is answered', async () => {
      const { s, browser, quenlith, connecting } = await waiting();
      browser.answer(true);
      await connecting;
      assert.equal(quenlith.state, 'open');
      assert.equal(s.statusRequests.length, 1);
    });

    it('tells origin-refused, without opening the socket, when the service refuses the site', async () => {
      const { s, browser, connecting } = await waiting({ status: { originAllowed: false, origin: PUBLIC_PAGE } });
      browser.answer(true);
      await rejectsWith(connecting, 'origin-refused', /portal\.test:8443/);
      assert.deepEqual(s.paths, []);
    });

    it('tells blocked-by-browser when the person blocks, with where to undo it', async () => {
      const { s, browser, quenlith, connecting } = await waiting();
      browser.answer(false);
      await rejectsWith(connecting, 'blocked-by-browser', /Site settings, set "Apps on device"/);
      assert.equal(quenlith.state, 'closed');
      assert.deepEqual(s.paths, []);
    });

    it('stops waiting on close()', async () => {
      const { browser, quenlith, connecting } = await waiting();
      quenlith.close();
      await rejectsWith(connecting, 'closed');
      assert.equal(quenlith.state, 'closed');
      assert.equal(browser.aborted, 1);
    });
  });

  const blocked = [
    {
      name: 'the browser refuses at once and denies (headless Chromium)',
      browser: { mode: 'deny' },
      text: /blocks https:\/\/portal\.test:8443 from reaching programs on this computer/,
    },
    {
      name: 'the permission was denied before, even with the service running',
      browser: { state: 'denied' },
      running: true,
      text: /Site settings/,
    },
    {
      name: 'the page is plain http, whatever the permission',
      browser: { state: 'granted', secure: false },
      page: 'http://portal.test:8080',
      running: true,
      text: /http:\/\/portal\.test:8080 .*not served over https\. Open it over https/,
    },
  ];
  for (const c of blocked) {
    it(`blocked-by-browser: ${c.name}`, async () => {
      const page = c.page ?? PUBLIC_PAGE;
      asPage(page, page.startsWith('https:'));
      const s = c.running ? await service({ status: { originAllowed: true } }) : null;
      const dead = await deadUrl();
      const browser = fakeBrowser({ dead, ...c.browser });
      const quenlith = client({
        url: s ? s.url : dead,
        WebSocket: browser.WebSocket,
        fetch: browser.fetch,
        permissions: browser.permissions,
      });
      await rejectsWith(quenlith.connect(), 'blocked-by-browser', c.text);
      if (s) assert.deepEqual(s.paths, []);
    });
  }

  it('not-running from a page in a browser without the permission', async () => {
    asPage(PUBLIC_PAGE);
    const quenlith = client({ url: await deadUrl(), permissions: null });
    await rejectsWith(quenlith.connect(), 'not-running', /Start quenlith/);
  });

  it('reconnects as soon as a blocked site is allowed in the browser', async () => {
    asPage(PUBLIC_PAGE);
    const s = await service({ status: { originAllowed: true } });
    const browser = fakeBrowser({ dead: await deadUrl(), state: 'denied' });
    const quenlith = client({
      url: s.url,
      WebSocket: browser.WebSocket,
      fetch: browser.fetch,
      permissions: browser.permissions,
      reconnect: { initialDelay: 60000 },
    });
    await rejectsWith(quenlith.connect(), 'blocked-by-browser');
    assert.equal(quenlith.state, 'reconnecting');
    browser.permission.set('granted');
    await nextEvent(quenlith, 'state', (d) => d.state === 'open');
    assert.equal(s.connections, 1);
  });
});
