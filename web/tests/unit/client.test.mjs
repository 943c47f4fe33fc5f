import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import WebSocket from 'ws';

import {
  QuenlithClient,
  QuenlithError,
  parseMessage,
  base64ToBytes,
  bytesToBase64,
} from '../../quenlith.js';
import * as exported from '../../quenlith.js';
import { makeGlobalCopy, sourcePath, copyPath } from '../global-copy.mjs';
import { startFakeService, serviceMessage, nextEvent, settle } from './fake-service.mjs';

// A template as long as a real one, so the service would store it.
const TEMPLATE_A = bytesToBase64(Uint8Array.from({ length: 256 }, (_, i) => i));
const TEMPLATE_B = bytesToBase64(Uint8Array.from({ length: 256 }, (_, i) => 255 - i));

function rejectsWith(promise, code) {
  return assert.rejects(promise, (error) => {
    assert.ok(error instanceof QuenlithError, `expected a QuenlithError, got ${error}`);
    assert.equal(error.code, code);
    return true;
  });
}

describe('parseMessage', () => {
  const cases = [
    {
      name: 'answer with no payloads: "null" is a string meaning none',
      text: '{"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":10}',
      want: { code: 10, result: 0, data1: null, data2: null, image: null },
    },
    {
      name: 'template in data1',
      text: serviceMessage(5, 1, { data1: 'AAEC' }),
      want: { code: 5, result: 1, data1: 'AAEC', data2: null, image: null },
    },
    {
      name: 'empty payload is kept as the empty text, not none',
      text: serviceMessage(7, 0, { image: '' }),
      want: { code: 7, result: 0, data1: null, data2: null, image: '' },
    },
    {
      name: 'negative score passes through',
      text: serviceMessage(9, -1),
      want: { code: 9, result: -1, data1: null, data2: null, image: null },
    },
    {
      name: 'JSON null payload counts as none',
      text: '{"data1":null,"retmsg":0,"workmsg":19}',
      want: { code: 19, result: 0, data1: null, data2: null, image: null },
    },
    { name: 'not JSON', text: '{"workmsg":', want: null },
    { name: 'array', text: '[9,0]', want: null },
    { name: 'plain number', text: '9', want: null },
    { name: 'no workmsg', text: '{"retmsg":0}', want: null },
    { name: 'workmsg as text', text: '{"workmsg":"9","retmsg":0}', want: null },
    { name: 'fractional retmsg', text: '{"workmsg":9,"retmsg":0.5}', want: null },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(parseMessage(c.text), c.want));
  }
});

describe('Base64', () => {
  it('round-trips every byte value', () => {
    const bytes = Uint8Array.from({ length: 256 }, (_, i) => i);
    assert.deepEqual(base64ToBytes(bytesToBase64(bytes)), bytes);
  });
  it('skips characters outside the alphabet and a dangling group, as the service does', () => {
    assert.deepEqual([...base64ToBytes('QU\nJD-RA')], [0x41, 0x42, 0x43, 0x44]);
    assert.deepEqual([...base64ToBytes('QUJDR')], [0x41, 0x42, 0x43]);
  });
});

describe('QuenlithClient with a fake service', () => {
  let service;
  let client;

  beforeEach(async () => {
    service = await startFakeService();
    // An older service never answers hello; the fallback after the default
    // wait is tested below (connecting), so these tests wait only briefly.
    client = new QuenlithClient({ url: service.url, WebSocket, requestTimeout: 2000, helloTimeout: 50 });
    await client.connect();
  });
  afterEach(async () => {
    client.close();
    await service.close();
  });

  describe('jobs', () => {
    const options = [
      { options: {}, data1: '0', data2: '0' },
      { options: { colour: 'red' }, data1: '1', data2: '0' },
      { options: { colour: 'green', transparent: true }, data1: '2', data2: '1' },
      { options: { color: 'blue', transparent: false }, data1: '3', data2: '0' },
      { options: { colour: 'grey', transparent: true }, data1: '0', data2: '1' },
    ];
    for (const c of options) {
      it(`capture ${JSON.stringify(c.options)} sends data1 ${c.data1}, data2 ${c.data2}`, async () => {
        const job = client.capture(c.options);
        assert.deepEqual(await service.nextCommand(), { cmd: 'capture', data1: c.data1, data2: c.data2 });
        service.send(5, 1, { data1: TEMPLATE_A });
        assert.equal(await job, TEMPLATE_A);
      });
    }

    it('enrol resolves on code 6 with the template and ignores the other end code', async () => {
      const ends = [];
      client.on('jobend', (d) => ends.push(d));
      const job = client.enrol({ colour: 'green' });
      assert.equal((await service.nextCommand()).cmd, 'enrol');
      // Another page's capture ends while our enrolment runs: not ours.
      service.send(5, 1, { data1: TEMPLATE_B });
      await settle();
      assert.equal(client.job, 'enrol');
      service.send(6, 1, { data1: TEMPLATE_A });
      assert.equal(await job, TEMPLATE_A);
      assert.deepEqual(
        ends.map((e) => [e.kind, e.foreign, e.template]),
        [
          ['capture', true, TEMPLATE_B],
          ['enrol', false, TEMPLATE_A],
        ],
      );
      assert.equal(client.job, null);
    });

    it('rejects with job-failed on retmsg 0', async () => {
      for (const [start, code] of [
        [() => client.capture(), 5],
        [() => client.enrol(), 6],
      ]) {
        const job = start();
        await service.nextCommand();
        service.send(code, 0);
        await rejectsWith(job, 'job-failed');
        assert.equal(client.job, null);
      }
    });

    it('a job end with no job of ours waiting is reported as foreign and settles nothing later', async () => {
      const end = nextEvent(client, 'jobend');
      service.send(5, 1, { data1: TEMPLATE_B });
      assert.deepEqual(await end, { kind: 'capture', ok: true, template: TEMPLATE_B, foreign: true });
      // Our capture starts after that end went by: it must wait for its own.
      const job = client.capture();
      await service.nextCommand();
      let done = false;
      job.then(() => (done = true));
      await settle();
      assert.equal(done, false);
      service.send(5, 1, { data1: TEMPLATE_A });
      assert.equal(await job, TEMPLATE_A);
    });

    it('refuses a second job while one is waiting, and sends nothing for it', async () => {
      const first = client.capture();
      await service.nextCommand();
      await rejectsWith(client.enrol(), 'busy');
      await rejectsWith(client.capture(), 'busy');
      await settle();
      assert.equal(service.commands.length, 1);
      service.send(5, 1, { data1: TEMPLATE_A });
      assert.equal(await first, TEMPLATE_A);
    });

    it('tags progress and pictures with our job, or as foreign with none', async () => {
      const progress = [];
      const pictures = [];
      client.on('progress', (d) => progress.push(d));
      client.on('picture', (d) => pictures.push(d));
      const png = bytesToBase64(Uint8Array.of(0x89, 0x50, 0x4e, 0x47));

      service.send(1, 0);
      service.send(7, 0, { image: png });
      await settle();
      const job = client.capture();
      await service.nextCommand();
      for (const code of [1, 2, 3, 8, 255]) service.send(code, 0);
      service.send(7, 0, { image: png });
      service.send(7, 0, { image: '' }); // an empty picture is not shown
      service.send(4, 0); // not a progress code
      service.send(5, 1, { data1: TEMPLATE_A });
      await job;

      assert.deepEqual(
        progress.map((p) => [p.code, p.job, p.foreign]),
        [
          [1, null, true],
          [1, 'capture', false],
          [2, 'capture', false],
          [3, 'capture', false],
          [8, 'capture', false],
          [255, 'capture', false],
        ],
      );
      assert.deepEqual(
        pictures.map((p) => [p.job, p.foreign]),
        [
          [null, true],
          ['capture', false],
        ],
      );
      const picture = pictures[1].picture;
      assert.equal(picture.type, 'image/png');
      assert.equal(picture.dataUrl, `data:image/png;base64,${png}`);
      assert.equal(picture.blob.type, 'image/png');
      assert.deepEqual(new Uint8Array(await picture.blob.arrayBuffer()), Uint8Array.of(0x89, 0x50, 0x4e, 0x47));
    });

    it('rejects an unknown colour before sending', async () => {
      await assert.rejects(client.capture({ colour: 'purple' }), TypeError);
      await assert.rejects(client.enrol({ colour: 4 }), TypeError);
      await settle();
      assert.equal(service.commands.length, 0);
    });

    it('gives up waiting on abort or timeout, and frees the job slot', async () => {
      const controller = new AbortController();
      const aborted = client.capture({ signal: controller.signal });
      await service.nextCommand();
      controller.abort();
      await rejectsWith(aborted, 'aborted');
      const timed = client.capture({ timeout: 50 });
      await service.nextCommand();
      await rejectsWith(timed, 'timeout');
      assert.equal(client.job, null);
    });
  });

  describe('answers', () => {
    it('match sends both templates and resolves with the score', async () => {
      const score = client.match(TEMPLATE_A, TEMPLATE_B);
      assert.deepEqual(await service.nextCommand(), { cmd: 'match', data1: TEMPLATE_A, data2: TEMPLATE_B });
      service.send(9, 87);
      assert.equal(await score, 87);
    });

    it('match accepts bytes and sends nothing for missing templates', async () => {
      const score = client.match(base64ToBytes(TEMPLATE_A));
      assert.deepEqual(await service.nextCommand(), { cmd: 'match', data1: TEMPLATE_A, data2: '' });
      service.send(9, 0);
      assert.equal(await score, 0);
    });

    it('keeps one match on the wire at a time and gives each its own answer', async () => {
      const first = client.match(TEMPLATE_A, TEMPLATE_B);
      const second = client.match(TEMPLATE_B, TEMPLATE_A);
      await service.nextCommand();
      await settle();
      assert.equal(service.commands.length, 1, 'the second match waits for the first answer');
      service.send(9, 91);
      assert.equal(await first, 91);
      assert.equal((await service.nextCommand()).data1, TEMPLATE_B);
      service.send(9, 4);
      assert.equal(await second, 4);
    });

    it('reports an answer nobody here asked for as foreign', async () => {
      const message = nextEvent(client, 'message');
      service.send(9, 55);
      assert.deepEqual(await message, { code: 9, result: 55, data1: null, data2: null, image: null, foreign: true });
      const score = client.match(TEMPLATE_A, TEMPLATE_B);
      const ours = nextEvent(client, 'message');
      await service.nextCommand();
      service.send(9, 12);
      assert.equal(await score, 12);
      assert.equal((await ours).foreign, false);
    });

    it('answers of other codes do not settle a waiting request', async () => {
      const open = client.openDevice();
      await service.nextCommand();
      service.send(9, 1);
      service.send(19, 0, { image: bytesToBase64(new TextEncoder().encode('SN000001')) });
      await settle();
      service.send(15, 0);
      assert.equal(await open, false);
    });

    it('rejects a template that is neither text nor bytes, and sends nothing', async () => {
      await assert.rejects(client.match(42, TEMPLATE_B), TypeError);
      await assert.rejects(client.setData(TEMPLATE_A, { bytes: 1 }), TypeError);
      await settle();
      assert.equal(service.commands.length, 0);
    });

    it('setData sends the templates and expects no answer', async () => {
      await client.setData(TEMPLATE_A, TEMPLATE_B);
      assert.deepEqual(await service.nextCommand(), { cmd: 'setdata', data1: TEMPLATE_A, data2: TEMPLATE_B });
    });

    const serials = [
      { name: 'a serial number', image: bytesToBase64(new TextEncoder().encode('PX123456')), want: 'PX123456' },
      { name: 'a short text ended by NUL', image: bytesToBase64(Uint8Array.of(0x41, 0x42, 0, 0, 0, 0, 0, 0)), want: 'AB' },
      { name: 'eight zero bytes (opened, not linked)', image: bytesToBase64(new Uint8Array(8)), want: null },
      { name: 'no reader open', image: 'null', want: null },
    ];
    for (const c of serials) {
      it(`serialNumber: ${c.name}`, async () => {
        const sn = client.serialNumber();
        assert.equal((await service.nextCommand()).cmd, 'getsn');
        service.send(19, 0, { image: c.image });
        assert.equal(await sn, c.want);
      });
    }

    it('openDevice resolves true only for retmsg 1', async () => {
      for (const [result, want] of [
        [1, true],
        [0, false],
      ]) {
        const open = client.openDevice();
        assert.equal((await service.nextCommand()).cmd, 'opendevice');
        service.send(15, result);
        assert.equal(await open, want);
      }
    });

    it('sampleImage resolves with the JPEG bytes', async () => {
      const jpeg = Uint8Array.of(0xff, 0xd8, 0xff, 0xe0, 1, 2, 3);
      const sample = client.sampleImage();
      assert.equal((await service.nextCommand()).cmd, 'aboutimage');
      service.send(18, 0, { image: bytesToBase64(jpeg) });
      const picture = await sample;
      assert.equal(picture.type, 'image/jpeg');
      assert.deepEqual(picture.bytes, jpeg);
    });

    it('times out when no answer comes, and the next request still works', async () => {
      await rejectsWith(client.sampleImage({ timeout: 50 }), 'timeout');
      const sample = client.sampleImage();
      await service.nextCommand();
      await service.nextCommand();
      service.send(18, 0, { image: 'AAAA' });
      assert.deepEqual((await sample).bytes, new Uint8Array(3));
    });

    it('ignores text that is not a service message', async () => {
      const score = client.match(TEMPLATE_A, TEMPLATE_B);
      await service.nextCommand();
      service.broadcast('not json');
      service.broadcast('[9,50]');
      service.broadcast('{"workmsg":"9","retmsg":50}');
      service.send(9, 33);
      assert.equal(await score, 33);
    });
  });

  describe('connection', () => {
    it('a lost connection rejects everything that waits and ends in closed', async () => {
      const states = [];
      client.on('state', (d) => states.push(d.state));
      const job = client.capture();
      const score = client.match(TEMPLATE_A, TEMPLATE_B);
      await service.nextCommand();
      await service.nextCommand();
      service.dropClients();
      await rejectsWith(job, 'disconnected');
      await rejectsWith(score, 'disconnected');
      assert.deepEqual(states, ['closed']);
      await rejectsWith(client.match(TEMPLATE_A, TEMPLATE_B), 'not-connected');
      await rejectsWith(client.setData(TEMPLATE_A, TEMPLATE_B), 'not-connected');
    });

    it('close() rejects what waits with closed', async () => {
      const job = client.enrol();
      await service.nextCommand();
      client.close();
      await rejectsWith(job, 'closed');
      assert.equal(client.state, 'closed');
    });
  });
});

describe('connecting', () => {
  it('says clearly that the service is not running', async () => {
    const service = await startFakeService();
    const url = service.url;
    await service.close();
    const client = new QuenlithClient({ url, WebSocket });
    await assert.rejects(client.connect(), (error) => {
      assert.equal(error.code, 'not-running');
      assert.match(error.message, /quenlith service does not answer at ws:\/\/127\.0\.0\.1:\d+/);
      return true;
    });
    assert.equal(client.state, 'closed');
  });

  it('rejects a malformed URL at once and does not retry it', async () => {
    const client = new QuenlithClient({ url: 'not a url', WebSocket, reconnect: { initialDelay: 10 } });
    await rejectsWith(client.connect(), 'bad-url');
    assert.equal(client.state, 'closed');
  });

  it('refuses requests before connect()', async () => {
    const client = new QuenlithClient({ url: 'ws://127.0.0.1:9', WebSocket });
    await rejectsWith(client.match('', ''), 'not-connected');
    await rejectsWith(client.capture(), 'not-connected');
    assert.equal(client.job, null);
  });

  it('reconnects with growing back-off until the service is back, then works again', { timeout: 10000 }, async (t) => {
    const first = await startFakeService();
    const port = first.port;
    const client = new QuenlithClient({
      url: first.url,
      WebSocket,
      reconnect: { initialDelay: 20, factor: 2, maxDelay: 80 },
    });
    let second;
    t.after(async () => {
      client.close();
      await second?.close();
    });
    const states = [];
    client.on('state', (d) => states.push(d));
    await client.connect();
    await first.close();

    // Let it fail a few times while nothing listens.
    await new Promise((resolve) => {
      const off = client.on('state', (d) => {
        if (d.state === 'reconnecting' && d.attempt === 5) {
          off();
          resolve();
        }
      });
    });
    second = await startFakeService({ port });
    await nextEvent(client, 'state', (d) => d.state === 'open');

    const delays = states.filter((d) => d.state === 'reconnecting').map((d) => d.delay);
    assert.deepEqual(delays.slice(0, 5), [20, 40, 80, 80, 80]);
    assert.equal(states.at(-1).state, 'open');

    const score = client.match(TEMPLATE_A, TEMPLATE_B);
    await second.nextCommand();
    second.send(9, 70);
    assert.equal(await score, 70);

    // A working connection resets the back-off.
    second.dropClients();
    const again = await nextEvent(client, 'state', (d) => d.state === 'reconnecting');
    assert.equal(again.delay, 20);
  });

  it('keeps retrying after a failed first connect() when reconnection is on', { timeout: 10000 }, async (t) => {
    const probe = await startFakeService();
    const { port, url } = probe;
    await probe.close();
    const client = new QuenlithClient({ url, WebSocket, reconnect: { initialDelay: 20, maxDelay: 20 } });
    let service;
    t.after(async () => {
      client.close();
      await service?.close();
    });
    await rejectsWith(client.connect(), 'not-running');
    assert.equal(client.state, 'reconnecting');
    service = await startFakeService({ port });
    await nextEvent(client, 'state', (d) => d.state === 'open');
    assert.equal(service.connections, 1);
    client.close();
    await settle();
    assert.equal(client.state, 'closed');
    assert.equal(service.connections, 0, 'close() stops reconnecting');
  });
});

describe('quenlith.d.ts', () => {
  it('declares a runtime value for exactly the names the module exports', () => {
    const typings = readFileSync(new URL('../../quenlith.d.ts', import.meta.url), 'utf8');
    const declared = [...typings.matchAll(/^export declare (?:const|class|function) (\w+)/gm)].map((m) => m[1]);
    const names = Object.keys(exported).filter((n) => n !== 'default');
    assert.deepEqual(declared.sort(), names.sort());
  });
});

describe('demo/quenlith.global.js', () => {
  it('is the current copy of quenlith.js (run: node tests/global-copy.mjs --write)', () => {
    assert.equal(readFileSync(copyPath, 'utf8'), makeGlobalCopy(readFileSync(sourcePath, 'utf8')));
  });

  it('runs as a classic script and defines the same names as the module', () => {
    const context = vm.createContext({ EventTarget, Event, setTimeout, clearTimeout, btoa, atob });
    vm.runInContext(readFileSync(copyPath, 'utf8'), context);
    const names = Object.keys(exported).filter((n) => n !== 'default');
    assert.deepEqual(Object.keys(context.Quenlith).sort(), names.sort());
  });
});
