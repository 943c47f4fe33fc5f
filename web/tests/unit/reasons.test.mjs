// Why a connection does not open: the reasons the client tells the page, from
// the status request, the browser's local-network permission and the socket.
import { describe, it, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { createServer } from 'node:http';
import net from 'node:net';
import WebSocket from 'ws';

import { QuenlithClient, QuenlithError } from '../../quenlith.js';
import { startFakeService, nextEvent, settle } from './fake-service.mjs';
import { holdTimers } from './held-clock.mjs';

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

// fetch as a page has it: an answer without CORS headers rejects like a
// refused connection, unless asked with mode 'no-cors', which gives an
// opaque answer whenever anything answered.
function pageFetch(url, init = {}) {
  return fetch(url, init).then((response) => {
    if (init.mode === 'no-cors') return new Response(null, { status: 200 });
    if (!response.headers.has('access-control-allow-origin')) throw new TypeError('Failed to fetch');
    return response;
  });
}

// Another program on the port: an HTTP server that answers every request
// (handshakes too) with `answer`, or with 'silent' a socket that takes the
// request and says nothing.
async function otherProgram(answer) {
  let server;
  if (answer === 'silent') {
    server = net.createServer(() => {});
  } else {
    const respond = (req, res) => {
      res.writeHead(answer.status, answer.headers);
      res.end(answer.body);
    };
    server = createServer(respond);
    server.on('upgrade', (req, socket) => respond(req, new (class {
      writeHead(status, headers) {
        this.head = `HTTP/1.1 ${status} X\r\n${Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('')}`;
      }
      end(body) {
        socket.end(`${this.head}Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
      }
    })()));
  }
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const HTML_PAGE = { status: 200, headers: { 'Content-Type': 'text/html' }, body: '<html>a printer</html>' };
const OTHER_JSON = {
  status: 200,
  headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' },
  body: '{"service":"other","originAllowed":true}',
};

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

  const portTaken = /Another program answers at 127\.0\.0\.1:\d+, not quenlith.*Close that program .*then start quenlith/;
  const holders = [
    { name: 'an HTTP server without CORS headers, to a page', program: HTML_PAGE, fetch: pageFetch, code: 'port-taken' },
    { name: 'an HTTP server without CORS headers, to node', program: HTML_PAGE, code: 'port-taken' },
    { name: 'a server that answers other JSON', program: OTHER_JSON, fetch: pageFetch, code: 'port-taken' },
    { name: 'a socket that takes the request and never answers', program: 'silent', code: 'port-taken' },
    {
      name: 'a server that refuses the handshake and never answers the status request',
      service: { refuse: 403, status: 'hang' },
      code: 'port-taken',
    },
    { name: 'an older service that drops the status request, to a page', service: { refuse: 403 }, fetch: pageFetch, code: 'not-running' },
    { name: 'nothing listens, to a page', fetch: pageFetch, code: 'not-running', text: /Start quenlith/ },
  ];
  for (const c of holders) {
    it(`${c.name}: ${c.code} within the connect timeout`, async () => {
      let url;
      if (c.program) {
        const other = await otherProgram(c.program);
        cleanups.push(() => other.close());
        url = other.url;
      } else if (c.service) {
        url = (await service(c.service)).url;
      } else {
        url = await deadUrl();
      }
      const quenlith = client({ url, connectTimeout: 100, ...(c.fetch ? { fetch: c.fetch } : {}) });
      await rejectsWith(quenlith.connect(), c.code, c.text ?? (c.code === 'port-taken' ? portTaken : undefined));
    });
  }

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

// fetch to the fake service, watched: each call in order, with its mode, and
// a promise that settles once the client has its whole answer.
function watchedFetch() {
  const calls = [];
  const waiters = [];
  const watched = (url, init = {}) => {
    const answer = fetch(url, init).then(
      async (response) => new Response(await response.text(), { status: response.status, headers: response.headers }),
    );
    calls.push({ mode: init.mode ?? 'cors', answered: answer.then(() => {}, () => {}) });
    for (const w of waiters.splice(0)) w();
    return answer;
  };
  watched.calls = calls;
  // The call of that number (1 is the first), once the client has its answer
  // and has acted on it.
  watched.answered = (number) =>
    new Promise((resolve) => {
      const check = () => (calls.length >= number ? resolve(calls[number - 1].answered) : waiters.push(check));
      check();
    }).then(turns);
  return watched;
}

// Lets the client run what it does on an answer; setImmediate, since the
// tests that call it hold setTimeout.
async function turns() {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
}

describe('while the service refuses the site', { timeout: 20000 }, () => {
  const cleanups = [];
  afterEach(async () => {
    for (const undo of cleanups.splice(0).reverse()) await undo();
  });

  // Refused, with a back-off far longer than the test: what happens next is
  // up to the status requests. setTimeout is the test's from here on.
  async function refused() {
    const s = await startFakeService({ protocol: 2, refuse: 403, status: { originAllowed: false, origin: PUBLIC_PAGE } });
    cleanups.push(() => s.close());
    clock = holdTimers();
    cleanups.push(() => clock.restore());
    const watched = watchedFetch();
    const quenlith = new QuenlithClient({
      url: s.url,
      WebSocket,
      fetch: watched,
      reconnect: { initialDelay: 60000, maxDelay: 60000 },
    });
    cleanups.push(() => quenlith.close());
    await rejectsWith(quenlith.connect(), 'origin-refused');
    await watched.answered(1);
    assert.equal(quenlith.state, 'reconnecting');
    assert.equal(s.handshakes, 1);
    return { s, quenlith, watched };
  }

  let clock;
  // Moves the test's clock on by ms and lets the client act on it.
  async function tick(ms) {
    clock.tick(ms);
    await turns();
  }

  it('asks /status once a second, and connects on the first answer that says allowed', async () => {
    const { s, quenlith, watched } = await refused();
    for (let asked = 2; asked <= 3; asked++) {
      await tick(999);
      assert.equal(watched.calls.length, asked - 1, 'not sooner than a second after the last answer');
      await tick(1);
      await watched.answered(asked);
    }
    s.setRefuse(0);
    s.setStatus({ originAllowed: true });
    await tick(999);
    assert.equal(quenlith.state, 'reconnecting', 'no handshake before /status says allowed');
    assert.equal(s.handshakes, 1);
    const opened = nextEvent(quenlith, 'state', (d) => d.state === 'open');
    await tick(1);
    await opened;
    assert.equal(s.handshakes, 2);
    assert.deepEqual(
      watched.calls.map((c) => c.mode),
      ['cors', 'cors', 'cors', 'cors'],
    );
    await tick(5000);
    assert.equal(watched.calls.length, 4, 'no status requests once open');
  });

  // Each ends the asking after the first status request of the watch (the
  // second in all); none may lead to a handshake.
  const stops = [
    {
      name: 'close()',
      act: async ({ quenlith }) => {
        quenlith.close();
        await tick(1000);
      },
      calls: 1,
    },
    {
      name: 'close() while a status request that says allowed is on its way',
      act: async ({ s, quenlith, watched }) => {
        s.setStatus({ originAllowed: true });
        clock.tick(1000);
        quenlith.close();
        await watched.answered(2);
      },
      calls: 2,
    },
    {
      // The status request is dropped, and probed with no-cors.
      name: 'the service no longer answers /status',
      act: async ({ s, watched }) => {
        s.setStatus(null);
        await tick(1000);
        await watched.answered(3);
      },
      calls: 3,
    },
    {
      name: 'an answer that does not say refused',
      act: async ({ s, watched }) => {
        s.setStatus({ originAllowed: 'perhaps' });
        await tick(1000);
        await watched.answered(2);
      },
      calls: 2,
    },
  ];
  for (const c of stops) {
    it(`stops asking after ${c.name}, and leaves the next try to the back-off`, async () => {
      const refusal = await refused();
      await c.act(refusal);
      await tick(10000);
      assert.equal(refusal.watched.calls.length, c.calls);
      assert.equal(refusal.s.handshakes, 1);
    });
  }
});

describe('an open connection the service ends', { timeout: 20000 }, () => {
  const cleanups = [];
  afterEach(async () => {
    for (const undo of cleanups.splice(0).reverse()) await undo();
  });

  const closes = [
    { name: 'site removed (1008)', code: 1008, reason: 'This site is no longer allowed', error: 'site-removed' },
    { name: 'site removed, with reconnection', code: 1008, reason: 'This site is no longer allowed', error: 'site-removed', reconnect: true },
    { name: 'another close code', code: 4000, reason: 'too slow', error: null },
  ];
  for (const c of closes) {
    it(`${c.name}: the state event carries ${c.error ?? 'no error'}`, async () => {
      cleanups.push(runAsPage(PUBLIC_PAGE, true));
      const s = await startFakeService({ protocol: 2, status: { originAllowed: true } });
      cleanups.push(() => s.close());
      const quenlith = new QuenlithClient({
        url: s.url,
        WebSocket,
        permissions: null,
        ...(c.reconnect ? { reconnect: { initialDelay: 20 } } : {}),
      });
      cleanups.push(() => quenlith.close());
      await quenlith.connect();
      const ended = nextEvent(quenlith, 'state', (d) => d.state !== 'open');
      // The site is refused from now on, as after the person removed it.
      s.setRefuse(403);
      s.setStatus({ originAllowed: false, origin: PUBLIC_PAGE });
      s.closePages(c.code, c.reason);
      const detail = await ended;
      assert.equal(detail.state, c.reconnect ? 'reconnecting' : 'closed');
      if (!c.error) {
        assert.equal(detail.error, undefined);
        return;
      }
      assert.equal(detail.error.code, c.error);
      assert.match(detail.error.message, /no longer accepts pages from https:\/\/portal\.test:8443 \("This site is no longer allowed"\)/);
      assert.deepEqual(detail.error.details, { origin: PUBLIC_PAGE, closeCode: 1008, closeReason: c.reason });
      if (c.reconnect) {
        // The next try is refused at the handshake, and says so.
        const next = await nextEvent(quenlith, 'state', (d) => d.state === 'reconnecting' && d.attempt === 2);
        assert.equal(next.error.code, 'origin-refused');
      }
    });
  }
});
