// The service's WebSocket layer against Node's `ws`, which checks the
// handshake, the framing and the UTF-8 of what the service sends by itself.
// Run by interop_check.sh while the service listens on port 21187.
//   node ws_client.mjs WEB_DIR SAMPLE_JPEG
// Prints one line per scenario; exit code 1 when any failed.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

const [webDir, sampleJpeg] = process.argv.slice(2);
if (!webDir || !sampleJpeg) {
  console.error('usage: ws_client.mjs WEB_DIR SAMPLE_JPEG');
  process.exit(2);
}
// The module lives in web/node_modules, which an import from here does not search.
const require = createRequire(join(webDir, 'package.json'));
const WebSocket = require('ws');
const wsVersion = require('ws/package.json').version;

const PORT = 21187;
const MAX_MESSAGE = 1048576;
// A scenario that hangs fails instead of stopping the run; nothing is timed.
const DEADLINE_MS = 30000;
// A close that comes only in some runs is a fault too, so it is tried more than once.
const OVERSIZE_ROUNDS = 5;
const WSQ_ANSWER = '{"data1":"null","data2":"null","image":"null","retmsg":0,"workmsg":10}';
const COMMANDS = ['hello', 'enrol', 'capture', 'cancel', 'match', 'serial', 'sample', 'reopen'];

class Failure extends Error {}
function expect(condition, what) {
  if (!condition) throw new Failure(what);
}
function show(value) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return text.length > 200 ? `${text.slice(0, 200)}... (${text.length} characters)` : text;
}

// One connection with everything it receives kept in order from the start,
// so that no event can pass between a send and the wait for its answer.
class Page {
  constructor(url, options = {}) {
    this.url = url;
    this.ws = new WebSocket(url, options);
    this.messages = [];
    this.pongs = [];
    this.waiters = [];
    this.serverEnded = false;
    this.socketError = null;
    this.error = null;
    this.closeInfo = null;
    this.ws.on('upgrade', (res) => {
      // FIN from the service: it closed the connection, not our close timer.
      res.socket.on('end', () => { this.serverEnded = true; });
      // ws closes with 1006 on a socket error without saying which; this keeps it.
      res.socket.on('error', (error) => { this.socketError = error; });
    });
    this.ws.on('message', (data, isBinary) => { this.messages.push({ data, isBinary }); this.wake(); });
    this.ws.on('pong', (data) => { this.pongs.push(data); this.wake(); });
    this.ws.on('error', (error) => { this.error = error; this.wake(); });
    this.ws.on('close', (code, reason) => {
      this.closeInfo = { code, reason: reason.toString('utf8') };
      this.wake();
    });
    this.ws.on('open', () => this.wake());
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  // Resolves with what check returns once it returns something other than undefined.
  until(check, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Failure(`nothing after ${DEADLINE_MS} ms: ${what}`)),
        DEADLINE_MS);
      const test = () => {
        let result;
        try {
          result = check();
        } catch (error) {
          clearTimeout(timer);
          reject(error);
          return;
        }
        if (result === undefined) {
          this.waiters.push(test);
        } else {
          clearTimeout(timer);
          resolve(result);
        }
      };
      test();
    });
  }

  async opened() {
    await this.until(() => {
      if (this.ws.readyState === WebSocket.OPEN) return true;
      if (this.error) throw new Failure(`${this.url} did not open: ${this.error.message}`);
      if (this.closeInfo) throw new Failure(`${this.url} closed before it opened`);
      return undefined;
    }, `${this.url} to open`);
    return this;
  }

  nextMessage(what) {
    return this.until(() => {
      if (this.messages.length > 0) return this.messages.shift();
      if (this.closeInfo) {
        throw new Failure(`closed with ${this.closeInfo.code} "${this.closeInfo.reason}"` +
          ` while waiting for ${what}${this.error ? ` (${this.error.message})` : ''}`);
      }
      return undefined;
    }, what);
  }

  async nextText(what) {
    const { data, isBinary } = await this.nextMessage(what);
    expect(!isBinary, `a binary message where ${what} was due`);
    return data.toString('utf8');
  }

  // The next protocol-2 message that is not an event (reader events may come at any time).
  async reply(what) {
    for (;;) {
      const text = await this.nextText(what);
      const message = JSON.parse(text);
      if (!('event' in message)) return message;
    }
  }

  closed(what) {
    return this.until(() => this.closeInfo ?? undefined, what);
  }

  async ping(payload) {
    const before = this.pongs.length;
    this.ws.ping(payload);
    const pong = await this.until(() => (this.pongs.length > before ? this.pongs[before] : undefined),
      'the pong');
    expect(Buffer.compare(pong, payload) === 0,
      `pong payload ${pong.toString('hex')}, sent ${payload.toString('hex')}`);
  }

  // Leaves with a normal close, or tears the connection down if it is past that.
  async finish() {
    if (this.ws.readyState === WebSocket.OPEN) {
      this.ws.close(1000);
      await this.closed('the close after the scenario');
    } else if (this.ws.readyState !== WebSocket.CLOSED) {
      this.ws.terminate();
    }
  }
}

const url = (host, path = '/') => `ws://${host}:${PORT}${path}`;

async function withPage(address, options, body) {
  const page = new Page(address, options);
  try {
    await page.opened();
    await body(page);
  } finally {
    await page.finish().catch(() => page.ws.terminate());
  }
}

async function wsqimage(page) {
  page.ws.send('{"cmd":"wsqimage"}');
  const answer = await page.nextText('the wsqimage answer');
  expect(answer === WSQ_ANSWER, `wsqimage answered ${show(answer)}`);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Every chunk's CRC and the inflated pixel rows must fit: one byte lost or
// changed on the way shows.
function checkPng(png) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  expect(png.subarray(0, 8).equals(signature), 'the picture is not a PNG');
  let at = 8;
  let header = null;
  const idat = [];
  for (;;) {
    expect(at + 12 <= png.length, 'the PNG ends inside a chunk');
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    expect(at + 12 + length <= png.length, `the PNG's ${type} chunk is cut off`);
    const body = png.subarray(at + 4, at + 8 + length);
    expect(crc32(body) === png.readUInt32BE(at + 8 + length), `the PNG's ${type} chunk has a bad CRC`);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = data;
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
    if (type === 'IEND') break;
  }
  expect(at === png.length, `${png.length - at} bytes after the PNG's IEND`);
  expect(header !== null, 'the PNG has no IHDR');
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header[9]];
  expect(channels !== undefined, `PNG colour type ${header[9]}`);
  const rowBytes = 1 + Math.ceil((width * channels * header[8]) / 8);
  const pixels = inflateSync(Buffer.concat(idat));
  expect(pixels.length === height * rowBytes,
    `the PNG's pixel data is ${pixels.length} bytes, ${width} x ${height} needs ${height * rowBytes}`);
  return { width, height };
}

const scenarios = [
  ['connect to / over 127.0.0.1, protocol 1 wsqimage', () =>
    withPage(url('127.0.0.1'), {}, wsqimage)],

  ['connect to / over [::1], protocol 1 wsqimage', () =>
    withPage(url('[::1]'), {}, wsqimage)],

  ['protocol 2 hello on /v2', () =>
    withPage(url('127.0.0.1', '/v2'), {}, async (page) => {
      page.ws.send('{"id":1,"cmd":"hello"}');
      const reply = await page.reply('the hello reply');
      expect(reply.id === 1 && reply.ok === true && reply.protocol === 2, `hello: ${show(reply)}`);
      expect(reply.maxMessageBytes === MAX_MESSAGE, `maxMessageBytes: ${show(reply)}`);
      expect(JSON.stringify(reply.commands) === JSON.stringify(COMMANDS), `commands: ${show(reply)}`);
    })],

  ['fragmented text, split inside 2-, 3- and 4-byte characters, a ping between fragments', () =>
    withPage(url('127.0.0.1', '/v2'), {}, async (page) => {
      const id = 'frag é€😀 end';
      const bytes = Buffer.from(JSON.stringify({ id, cmd: 'hello' }), 'utf8');
      const cuts = [
        bytes.indexOf(Buffer.from('é')) + 1,
        bytes.indexOf(Buffer.from('€')) + 2,
        bytes.indexOf(Buffer.from('😀')) + 1,
      ];
      const bounds = [0, ...cuts, bytes.length];
      const parts = cuts.map((_, i) => bytes.subarray(bounds[i], bounds[i + 1]));
      parts.push(bytes.subarray(bounds[cuts.length], bytes.length));
      expect(Buffer.concat(parts).equals(bytes), 'the fragments do not make up the message');
      page.ws.send(parts[0], { binary: false, fin: false });
      page.ws.send(parts[1], { binary: false, fin: false });
      await page.ping(Buffer.from('between fragments'));
      page.ws.send(parts[2], { binary: false, fin: false });
      page.ws.send(parts[3], { binary: false, fin: true });
      const reply = await page.reply('the reply to the fragmented hello');
      expect(reply.id === id && reply.ok === true && reply.protocol === 2,
        `the fragmented hello got ${show(reply)}`);
    })],

  ['ping with a 125-byte payload gets a pong with the same payload', () =>
    withPage(url('127.0.0.1'), {}, async (page) => {
      const payload = Buffer.alloc(125);
      for (let i = 0; i < payload.length; i++) payload[i] = (i * 73 + 255) & 0xff;
      await page.ping(payload);
      await page.ping(Buffer.alloc(0));
    })],

  ['close with 1000 and a reason: the service echoes both and closes the connection', async () => {
    const page = new Page(url('127.0.0.1'));
    await page.opened();
    const reason = 'done ✓ here';
    page.ws.close(1000, reason);
    const info = await page.closed('the close');
    expect(info.code === 1000, `close code ${info.code}, expected 1000`);
    expect(info.reason === reason, `close reason "${info.reason}", expected "${reason}"`);
    expect(page.serverEnded, 'the service did not close the TCP connection (no FIN)');
    expect(!page.error, `error: ${page.error?.message}`);
  }],

  ['a text message of exactly 1 MiB is taken; the connection stays', () =>
    withPage(url('127.0.0.1'), {}, async (page) => {
      page.ws.send('x'.repeat(MAX_MESSAGE));
      await page.ping(Buffer.from('after 1 MiB'));
      await wsqimage(page);
    })],

  [`a text message of 1 MiB + 1 is closed with 1009 (${OVERSIZE_ROUNDS} times)`, async () => {
    const outcomes = new Map();
    let bad = 0;
    for (let round = 0; round < OVERSIZE_ROUNDS; round++) {
      const page = new Page(url('127.0.0.1'));
      try {
        await page.opened();
        page.ws.send('x'.repeat(MAX_MESSAGE + 1));
        const info = await page.closed('the close for 1 MiB + 1');
        const said = `close ${info.code} "${info.reason}"` +
          (page.socketError ? ` after the socket's ${page.socketError.code}` : '');
        outcomes.set(said, (outcomes.get(said) ?? 0) + 1);
        if (info.code !== 1009) bad++;
      } finally {
        page.ws.terminate();
      }
    }
    console.log(`   ws reported: ${[...outcomes].map(([said, n]) => `${n} x ${said}`).join('; ')}`);
    expect(bad === 0, `${bad} of ${OVERSIZE_ROUNDS} rounds without a 1009 close frame from the service`);
  }],

  ['aboutimage: the sample JPEG whole in one message', () =>
    withPage(url('127.0.0.1'), {}, async (page) => {
      page.ws.send('{"cmd":"aboutimage"}');
      const text = await page.nextText('the aboutimage answer');
      const answer = JSON.parse(text);
      expect(answer.workmsg === 18 && answer.retmsg === 0 && answer.data1 === 'null' &&
        answer.data2 === 'null', `aboutimage: ${show(text)}`);
      const jpeg = Buffer.from(answer.image, 'base64');
      expect(jpeg.equals(readFileSync(sampleJpeg)),
        `the image (${jpeg.length} bytes) is not ${sampleJpeg}`);
      console.log(`   aboutimage answer: ${Buffer.byteLength(text)} bytes`);
    })],

  ['capture: pictures over 64 KiB arrive whole', () =>
    withPage(url('127.0.0.1'), {}, async (page) => {
      // Red and transparent: the largest pictures protocol 1 sends.
      page.ws.send('{"cmd":"capture","data1":"1","data2":"1"}');
      const codes = [];
      const sizes = [];
      for (;;) {
        const text = await page.nextText('the capture');
        const message = JSON.parse(text);
        codes.push(message.workmsg);
        if (message.workmsg === 7) {
          const { width, height } = checkPng(Buffer.from(message.image, 'base64'));
          expect(width === 256 && height === 288, `a picture of ${width} x ${height}`);
          sizes.push(Buffer.byteLength(text));
        }
        if (message.workmsg === 5) {
          expect(message.retmsg === 1 && message.data1 !== 'null', `the capture ended with ${show(text)}`);
          break;
        }
      }
      expect(JSON.stringify(codes) === '[1,7,7,7,5]', `work messages ${codes}`);
      expect(sizes.some((size) => size > 65536), `no picture over 64 KiB: ${sizes}`);
      console.log(`   picture messages: ${sizes.join(', ')} bytes`);
    })],

  ['Origin https://evil.example is refused with HTTP 403', async () => {
    const page = new Page(url('127.0.0.1'), { origin: 'https://evil.example' });
    await page.until(() => page.error ?? page.closeInfo ?? undefined, 'the refusal');
    expect(page.ws.readyState !== WebSocket.OPEN, 'the page was let in');
    const said = page.error ? page.error.message : `closed with ${page.closeInfo.code}`;
    expect(said === 'Unexpected server response: 403', `ws reported "${said}"`);
    console.log(`   ws reported: ${said}`);
    page.ws.terminate();
  }],

  ['Origin http://localhost:8000 is let in', () =>
    withPage(url('127.0.0.1'), { origin: 'http://localhost:8000' }, wsqimage)],
];

console.log(`ws ${wsVersion}, Node ${process.version}`);
let failed = 0;
for (const [name, run] of scenarios) {
  try {
    await run();
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}: ${error instanceof Failure ? error.message : error.stack}`);
  }
}
console.log(failed ? `ws: ${failed} of ${scenarios.length} scenarios failed` :
  `ws: all ${scenarios.length} scenarios passed`);
process.exit(failed ? 1 : 0);
