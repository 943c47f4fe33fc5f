import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';

import { QuenlithClient, QuenlithError, bytesToBase64 } from '../../quenlith.js';
import { startFakeService, HELLO, nextEvent, settle } from './fake-service.mjs';

const TEMPLATE_A = bytesToBase64(Uint8Array.from({ length: 256 }, (_, i) => i));
const TEMPLATE_B = bytesToBase64(Uint8Array.from({ length: 256 }, (_, i) => 255 - i));
const PNG = bytesToBase64(Uint8Array.of(0x89, 0x50, 0x4e, 0x47));
const JPEG = Uint8Array.of(0xff, 0xd8, 0xff, 0xe0, 1, 2, 3);

function rejectsWith(promise, code, message) {
  return assert.rejects(promise, (error) => {
    assert.ok(error instanceof QuenlithError, `expected a QuenlithError, got ${error}`);
    assert.equal(error.code, code);
    if (message) assert.match(error.message, message);
    return true;
  });
}

// The request as a test writes it: without the id the client chose.
function withoutId({ id, ...rest }) {
  assert.ok(typeof id === 'number' || typeof id === 'string', 'every request carries an id');
  return rest;
}

function until(condition) {
  return new Promise((resolve) => {
    const check = () => (condition() ? resolve() : setTimeout(check, 2));
    check();
  });
}

describe('choosing the protocol', { timeout: 30000 }, () => {
  const clients = [];
  const services = [];
  async function start(serviceOptions, clientOptions = {}) {
    const service = await startFakeService(serviceOptions);
    services.push(service);
    const client = new QuenlithClient({ url: service.url, WebSocket, ...clientOptions });
    clients.push(client);
    return { service, client };
  }
  afterEach(async () => {
    for (const c of clients.splice(0)) c.close();
    for (const s of services.splice(0)) await s.close();
  });

  it('an older service: hello goes unanswered, and the same connection speaks protocol 1', async () => {
    const { service, client } = await start({ protocol: 1 }, { helloTimeout: 40 });
    const protocols = [];
    client.on('protocol', (d) => protocols.push(d));
    await client.connect();
    assert.equal(client.protocol, 1);
    assert.equal(client.hello, null);
    assert.deepEqual(protocols, [{ protocol: 1, hello: null }]);
    assert.deepEqual(service.paths, ['/v2']);
    assert.deepEqual(service.ignored.map(withoutId), [{ cmd: 'hello' }]);

    const job = client.capture({ colour: 'red' });
    assert.deepEqual(await service.nextCommand(), { cmd: 'capture', data1: '1', data2: '0' });
    service.send(5, 1, { data1: TEMPLATE_A });
    assert.equal(await job, TEMPLATE_A);
    assert.equal(service.connections, 1);
  });

  it('an older service: a protocol-1 message ends the wait at once and is passed on', async () => {
    const { service, client } = await start({ protocol: 1 }, { helloTimeout: 60000 });
    const progress = nextEvent(client, 'progress');
    const connected = client.connect();
    await until(() => service.ignored.length === 1);
    service.send(1, 0);
    await connected;
    assert.equal(client.protocol, 1);
    assert.deepEqual(await progress, { code: 1, name: 'place-finger', job: null, foreign: true });
  });

  it('a current service: protocol 2 with what hello said', async () => {
    const { service, client } = await start({ protocol: 2, hello: { reader: 'not-ready' } });
    const order = [];
    client.on('protocol', ({ protocol }) => order.push(`protocol ${protocol}`));
    client.on('state', ({ state }) => order.push(state));
    await client.connect();
    assert.deepEqual(order, ['connecting', 'protocol 2', 'open']);
    assert.equal(client.protocol, 2);
    assert.deepEqual(client.hello, {
      protocol: 2,
      version: HELLO.version,
      reader: 'not-ready',
      job: false,
      maxMessageBytes: HELLO.maxMessageBytes,
      commands: HELLO.commands,
    });
    assert.equal(client.reader, 'not-ready');
    assert.deepEqual(service.paths, ['/v2']);
  });

  for (const suffix of ['', '/', '/v2']) {
    it(`the URL ${JSON.stringify(suffix || 'as given')} becomes the path /v2`, async () => {
      const service = await startFakeService({ protocol: 2 });
      services.push(service);
      const client = new QuenlithClient({ url: service.url + suffix, WebSocket });
      clients.push(client);
      await client.connect();
      assert.deepEqual(service.paths, ['/v2']);
      assert.equal(client.protocol, 2);
    });
  }

  it('a hello answered after the wait switches the connection to protocol 2', async () => {
    const { service, client } = await start({ protocol: 2, helloDelay: 150 }, { helloTimeout: 20 });
    await client.connect();
    assert.equal(client.protocol, 1);
    const stranded = client.serialNumber();
    const switched = await nextEvent(client, 'protocol');
    assert.equal(switched.protocol, 2);
    assert.equal(switched.hello.version, HELLO.version);
    // Sent in protocol 1 to a protocol-2 service: it cannot be answered.
    await rejectsWith(stranded, 'bad-request');
    const serial = client.serialNumber();
    const request = await service.nextRequest();
    assert.deepEqual(withoutId(request), { cmd: 'serial' });
    service.reply(request, { serial: 'PX000001' });
    assert.equal(await serial, 'PX000001');
  });
});

describe('protocol 2 with a fake service', { timeout: 30000 }, () => {
  let service;
  let client;

  beforeEach(async () => {
    service = await startFakeService({ protocol: 2 });
    client = new QuenlithClient({ url: service.url, WebSocket, requestTimeout: 2000 });
    await client.connect();
    assert.equal(client.protocol, 2);
  });
  afterEach(async () => {
    client.close();
    await service.close();
  });

  describe('each method: the request sent and the result', () => {
    const cases = [
      {
        name: 'capture with no options',
        call: (c) => c.capture(),
        request: { cmd: 'capture', colour: 0, transparent: false },
        result: { template: TEMPLATE_A },
        want: TEMPLATE_A,
      },
      {
        name: 'enrol green, transparent, with a timeout for the service',
        call: (c) => c.enrol({ colour: 'green', transparent: true, timeout: 30000 }),
        request: { cmd: 'enrol', colour: 2, transparent: true, timeout: 30000 },
        result: { template: TEMPLATE_B },
        want: TEMPLATE_B,
      },
      {
        name: 'capture with a timeout above the service bound is capped',
        call: (c) => c.capture({ color: 3, timeout: 900000 }),
        request: { cmd: 'capture', colour: 3, transparent: false, timeout: 600000 },
        result: { template: TEMPLATE_A },
        want: TEMPLATE_A,
      },
      {
        name: 'match sends both templates',
        call: (c) => c.match(TEMPLATE_A, TEMPLATE_B),
        request: { cmd: 'match', template1: TEMPLATE_A, template2: TEMPLATE_B },
        result: { score: 87 },
        want: 87,
      },
      { name: 'openDevice is reopen', call: (c) => c.openDevice(), request: { cmd: 'reopen' }, result: { ready: true }, want: true },
      {
        name: 'openDevice when the reader did not open',
        call: (c) => c.openDevice(),
        request: { cmd: 'reopen' },
        result: { ready: false },
        want: false,
      },
      {
        name: 'serialNumber is serial',
        call: (c) => c.serialNumber(),
        request: { cmd: 'serial' },
        result: { serial: 'PX123456' },
        want: 'PX123456',
      },
      {
        name: 'serialNumber with no reader open',
        call: (c) => c.serialNumber(),
        request: { cmd: 'serial' },
        result: { serial: null },
        want: null,
      },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const pending = c.call(client);
        const request = await service.nextRequest();
        assert.deepEqual(withoutId(request), c.request);
        service.reply(request, c.result);
        assert.equal(await pending, c.want);
      });
    }

    it('sampleImage is sample and resolves with the JPEG', async () => {
      const pending = client.sampleImage();
      const request = await service.nextRequest();
      assert.deepEqual(withoutId(request), { cmd: 'sample' });
      service.reply(request, { image: bytesToBase64(JPEG), type: 'image/jpeg' });
      const picture = await pending;
      assert.equal(picture.type, 'image/jpeg');
      assert.deepEqual(picture.bytes, JPEG);
    });

    it('setData keeps the templates in the client for the next match, sending nothing', async () => {
      await client.setData(TEMPLATE_A, TEMPLATE_B);
      const first = client.match();
      const request = await service.nextRequest();
      assert.equal(service.received.length, 2, 'hello and the match only');
      assert.deepEqual(withoutId(request), { cmd: 'match', template1: TEMPLATE_A, template2: TEMPLATE_B });
      service.reply(request, { score: 90 });
      assert.equal(await first, 90);
      // A short text keeps the stored template, as protocol 1 does.
      const second = client.match(TEMPLATE_B, 'AAAA');
      const next = await service.nextRequest();
      assert.deepEqual(withoutId(next), { cmd: 'match', template1: TEMPLATE_B, template2: TEMPLATE_B });
      service.reply(next, { score: 100 });
      assert.equal(await second, 100);
    });

    it('match with no template stored fails before sending', async () => {
      await assert.rejects(client.match(TEMPLATE_A), TypeError);
      await settle();
      assert.equal(service.requests.length, 0);
    });
  });

  it('an enrolment reports progress with names and placements, pictures, and its end', async () => {
    const progress = [];
    const pictures = [];
    const ends = [];
    client.on('progress', (d) => progress.push(d));
    client.on('picture', (d) => pictures.push(d));
    client.on('jobend', (d) => ends.push(d));
    const job = client.enrol();
    const request = await service.nextRequest();
    service.event(request, 'progress', { code: 1, name: 'place-finger', placements: 0 });
    service.event(request, 'picture', { image: PNG });
    service.sendAll2({ event: 'progress', id: 'not-ours', code: 2, name: 'lift-finger', placements: 1 });
    service.event(request, 'progress', { code: 2, name: 'lift-finger', placements: 1 });
    service.event(request, 'progress', { code: 3, name: 'place-again', placements: 1 });
    service.reply(request, { template: TEMPLATE_A });
    assert.equal(await job, TEMPLATE_A);
    assert.deepEqual(progress, [
      { code: 1, name: 'place-finger', placements: 0, job: 'enrol', foreign: false },
      { code: 2, name: 'lift-finger', placements: 1, job: 'enrol', foreign: false },
      { code: 3, name: 'place-again', placements: 1, job: 'enrol', foreign: false },
    ]);
    assert.equal(pictures.length, 1);
    assert.equal(pictures[0].picture.dataUrl, `data:image/png;base64,${PNG}`);
    assert.deepEqual(ends, [{ kind: 'enrol', ok: true, template: TEMPLATE_A, foreign: false }]);
    assert.equal(client.job, null);
  });

  it('reader events update the reader state', async () => {
    const events = [];
    client.on('reader', (d) => events.push(d));
    for (const [change, reader] of [
      ['removed', 'not-ready'],
      ['arrived', 'not-ready'],
      ['ready', 'ready'],
    ]) {
      service.sendAll2({ event: 'reader', change, reader });
      await nextEvent(client, 'reader');
      assert.equal(client.reader, reader);
    }
    assert.deepEqual(events.map((e) => e.change), ['removed', 'arrived', 'ready']);
  });

  describe('cancel', () => {
    it('ends the job in the service; the job rejects with cancelled; the next capture works', async () => {
      const job = client.enrol();
      await service.nextRequest();
      const rejected = rejectsWith(job, 'cancelled', /enrolment was cancelled/);
      assert.equal(await client.cancel(), true);
      await rejected;
      assert.equal(client.job, null);
      assert.deepEqual(withoutId(service.received.at(-1)), { cmd: 'cancel' });

      const next = client.capture();
      const request = await service.nextRequest();
      service.reply(request, { template: TEMPLATE_B });
      assert.equal(await next, TEMPLATE_B);
    });

    it('resolves false when this page has no job', async () => {
      assert.equal(await client.cancel(), false);
    });

    it('an aborted job is cancelled in the service too', { timeout: 2000 }, async () => {
      const controller = new AbortController();
      const job = client.capture({ signal: controller.signal });
      await service.nextRequest();
      controller.abort();
      await rejectsWith(job, 'aborted');
      await until(() => service.received.at(-1).cmd === 'cancel');
    });
  });

  describe('error codes', () => {
    const job = (c) => c.capture();
    const enrol = (c) => c.enrol();
    const match = (c) => c.match(TEMPLATE_A, TEMPLATE_B);
    const cases = [
      { code: 'bad-request', call: match, message: /did not accept the match request \(fake bad-request\): check its arguments/ },
      { code: 'too-large', call: match, message: /larger than the service accepts/ },
      { code: 'busy', call: job, message: /^another page is using the reader; try again when it has finished$/ },
      { code: 'no-reader', call: job, message: /no fingerprint reader is ready: plug the reader in/ },
      { code: 'job-failed', call: enrol, message: /the enrolment failed: the reader gave no template; try again/ },
      { code: 'timeout', call: job, message: /the capture did not end within its timeout/ },
      { code: 'cancelled', call: job, message: /the capture was cancelled/ },
      { code: 'interrupted', call: job, message: /interrupted: a page that uses the older protocol/ },
      { code: 'not-yet-invented', want: 'service-error', call: job, message: /refused the capture: fake not-yet-invented/ },
    ];
    for (const c of cases) {
      it(`${c.code} becomes a QuenlithError`, async () => {
        const pending = c.call(client);
        const request = await service.nextRequest();
        service.fail(request, c.code);
        await rejectsWith(pending, c.want ?? c.code, c.message);
        assert.equal(client.job, null);
      });
    }

    it('a job that ends ok without a template is job-failed', async () => {
      const pending = client.capture();
      service.reply(await service.nextRequest(), {});
      await rejectsWith(pending, 'job-failed');
    });
  });

  it('matches replies by id with two requests in flight, and ignores replies it does not wait for', async () => {
    const first = client.match(TEMPLATE_A, TEMPLATE_B);
    const second = client.serialNumber();
    const [r1, r2] = [await service.nextRequest(), await service.nextRequest()];
    assert.notEqual(r1.id, r2.id);
    let settled = 0;
    first.then(() => settled++, () => settled++);
    second.then(() => settled++, () => settled++);
    // A bad-request without an id, and a reply of an id nobody waits for.
    service.sendAll2({ ok: false, error: { code: 'bad-request', message: 'no id' } });
    service.sendAll2({ id: 'someone-else', ok: true, score: 1 });
    service.sendAll2({ id: String(r1.id), ok: true, score: 2 });
    await settle();
    assert.equal(settled, 0);
    service.reply(r2, { serial: 'PX000002' });
    service.reply(r1, { score: 44 });
    assert.equal(await second, 'PX000002');
    assert.equal(await first, 44);
  });

  it('a lost connection rejects what waits, and the protocol is unknown until the next one', async () => {
    const job = client.capture();
    const score = client.match(TEMPLATE_A, TEMPLATE_B);
    await service.nextRequest();
    await service.nextRequest();
    service.dropClients();
    await rejectsWith(job, 'disconnected');
    await rejectsWith(score, 'disconnected');
    assert.equal(client.protocol, null);
    await rejectsWith(client.cancel(), 'not-connected');
  });
});

describe('cancel on protocol 1', { timeout: 30000 }, () => {
  it('stops waiting on this page, says the service is too old, and sends nothing', async (t) => {
    const service = await startFakeService({ protocol: 1 });
    const client = new QuenlithClient({ url: service.url, WebSocket, helloTimeout: 20 });
    t.after(async () => {
      client.close();
      await service.close();
    });
    await client.connect();
    assert.equal(await client.cancel(), false, 'no job: nothing to cancel');
    const job = client.enrol();
    await service.nextCommand();
    const cancelled = client.cancel();
    await assert.rejects(job, (error) => {
      assert.equal(error.code, 'cancelled');
      assert.match(error.message, /too old to cancel/);
      assert.deepEqual(error.details, { local: true });
      return true;
    });
    assert.equal(await cancelled, false);
    assert.equal(client.job, null);
    await settle();
    assert.deepEqual(service.commands.map((c) => c.cmd), ['enrol']);
  });
});
