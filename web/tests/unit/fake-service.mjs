// A stand-in for the service on a WebSocket: records the commands it gets and
// sends whatever messages a test asks for.
//
// startFakeService() is an older service: protocol 1 on every path, /v2
// included, and it ignores what it does not know (hello, for one), as the
// real one did. startFakeService({ protocol: 2 }) is a current one: /v2
// speaks protocol 2, every other path protocol 1. In protocol 2 it answers
// hello, cancel and malformed requests itself, as the real one does; a
// test answers the other requests.
//
// Plain HTTP requests are dropped unanswered, as an older service does; with
// `status` ({ originAllowed }) it answers GET /status as a current one does,
// and with status 'hang' it never answers.
// `refuse` (an HTTP status such as 403) refuses every WebSocket handshake.
// Both can be changed while it runs (setStatus, setRefuse), as the person
// allowing a site changes them in the real one.
import { once } from 'node:events';
import { createServer, STATUS_CODES } from 'node:http';
import { WebSocketServer } from 'ws';

// The service's message text: all five members, keys in ascending order.
export function serviceMessage(workmsg, retmsg, { data1 = 'null', data2 = 'null', image = 'null' } = {}) {
  return JSON.stringify({ data1, data2, image, retmsg, workmsg });
}

const PROTOCOL1_COMMANDS = new Set(['enrol', 'capture', 'setdata', 'match', 'opendevice', 'getsn', 'aboutimage', 'wsqimage']);
const PROTOCOL2_COMMANDS = ['hello', 'enrol', 'capture', 'cancel', 'match', 'serial', 'sample', 'reopen'];

export const HELLO = Object.freeze({
  protocol: 2,
  version: '9.9.9-fake',
  reader: 'ready',
  job: false,
  maxMessageBytes: 1048576,
  commands: PROTOCOL2_COMMANDS,
});

// Resolves with the item at `index` of a growing list once it is there.
function waitForItem(list, waiters, index) {
  return new Promise((resolve) => {
    const check = () => (index < list.length ? resolve(list[index]) : waiters.push(check));
    check();
  });
}

export async function startFakeService({ port = 0, protocol = 1, hello = {}, helloDelay = 0, status = null, refuse = 0 } = {}) {
  const statusRequests = []; // the Origin header of each GET /status
  const statusWaiters = [];
  let handshakes = 0; // WebSocket handshakes, refused ones too
  const front = createServer((req, res) => {
    // 'hang': takes the request and never answers.
    if (status === 'hang') return;
    if (!status || req.method !== 'GET' || new URL(req.url, 'http://x').pathname !== '/status') {
      req.socket.destroy();
      return;
    }
    const origin = req.headers.origin ?? null;
    statusRequests.push(origin);
    for (const w of statusWaiters.splice(0)) w();
    const body = JSON.stringify({ service: 'quenlith', version: '9.9.9-fake', protocols: [1, 2], origin, ...status });
    res.writeHead(200, {
      'Content-Type': 'application/json',
      'Access-Control-Allow-Origin': '*',
      'Cache-Control': 'no-store',
      Connection: 'close',
    });
    res.end(body);
  });
  const server = new WebSocketServer({ noServer: true });
  front.on('upgrade', (req, socket, head) => {
    handshakes += 1;
    if (refuse) {
      socket.end(`HTTP/1.1 ${refuse} ${STATUS_CODES[refuse]}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
      return;
    }
    server.handleUpgrade(req, socket, head, (ws) => server.emit('connection', ws, req));
  });
  front.listen(port, '127.0.0.1');
  await once(front, 'listening');
  const commands = []; // protocol-1 commands it acts on
  const ignored = []; // what a protocol-1 connection ignores
  const requests = []; // protocol-2 requests left to the test (all but hello and cancel)
  const received = []; // every protocol-2 message, hello and cancel included
  const paths = []; // the request path of each connection
  const waiters = [];
  const sockets = new Set(); // protocol 1
  const sockets2 = new Set(); // protocol 2
  const socketOf = new WeakMap(); // request -> its connection
  const jobs = new Map(); // connection -> its running job's request
  const wake = () => {
    for (const w of waiters.splice(0)) w();
  };
  const send2 = (socket, value) => socket.send(JSON.stringify(value));

  function onProtocol1(data) {
    let command;
    try {
      command = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (command && PROTOCOL1_COMMANDS.has(command.cmd)) commands.push(command);
    else ignored.push(command);
    wake();
  }

  function onProtocol2(socket, data) {
    let request;
    try {
      request = JSON.parse(data.toString());
    } catch {
      send2(socket, { ok: false, error: { code: 'bad-request', message: 'not JSON' } });
      return;
    }
    received.push(request);
    const hasId = request && (typeof request.id === 'number' || typeof request.id === 'string');
    if (!hasId || !PROTOCOL2_COMMANDS.includes(request.cmd)) {
      send2(socket, {
        ...(hasId ? { id: request.id } : {}),
        ok: false,
        error: { code: 'bad-request', message: hasId ? 'unknown cmd' : 'no id' },
      });
      return;
    }
    if (request.cmd === 'hello') {
      const answer = () => send2(socket, { id: request.id, ok: true, ...HELLO, ...hello });
      if (helloDelay > 0) setTimeout(answer, helloDelay);
      else answer();
      return;
    }
    if (request.cmd === 'cancel') {
      // The job's own request gets 'cancelled' before cancel's reply.
      const job = jobs.get(socket);
      jobs.delete(socket);
      if (job) send2(socket, { id: job.id, ok: false, error: { code: 'cancelled', message: 'cancelled by the page' } });
      send2(socket, { id: request.id, ok: true, cancelled: Boolean(job) });
      return;
    }
    if (request.cmd === 'enrol' || request.cmd === 'capture') jobs.set(socket, request);
    socketOf.set(request, socket);
    requests.push(request);
    wake();
  }

  server.on('connection', (socket, upgrade) => {
    const path = new URL(upgrade.url, 'ws://x').pathname;
    paths.push(path);
    const v2 = protocol === 2 && path === '/v2';
    const set = v2 ? sockets2 : sockets;
    set.add(socket);
    socket.on('close', () => {
      set.delete(socket);
      jobs.delete(socket);
    });
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      if (v2) onProtocol2(socket, data);
      else onProtocol1(data);
    });
  });
  const actualPort = front.address().port;

  // The connection a protocol-2 request came on; ends its job on a reply.
  const answered = (request) => {
    const socket = socketOf.get(request);
    if (jobs.get(socket) === request) jobs.delete(socket);
    return socket;
  };

  return {
    port: actualPort,
    url: `ws://127.0.0.1:${actualPort}`,
    commands,
    ignored,
    requests,
    received,
    paths,
    statusRequests,
    get handshakes() {
      return handshakes;
    },
    setStatus(value) {
      status = value;
    },
    setRefuse(value) {
      refuse = value;
    },
    // The status request of that number (1 is the first), once it has come.
    statusRequest(number) {
      return new Promise((resolve) => {
        const check = () => (statusRequests.length >= number ? resolve(statusRequests[number - 1]) : statusWaiters.push(check));
        check();
      });
    },
    get connections() {
      return sockets.size + sockets2.size;
    },
    // The next command not yet taken by an earlier call.
    nextCommand() {
      const index = this._taken ?? 0;
      this._taken = index + 1;
      return waitForItem(commands, waiters, index);
    },
    // The next protocol-2 request (not hello, not cancel) not yet taken.
    nextRequest() {
      const index = this._taken2 ?? 0;
      this._taken2 = index + 1;
      return waitForItem(requests, waiters, index);
    },
    // Protocol 1: to every protocol-1 page, as the real service does.
    broadcast(text) {
      for (const socket of sockets) socket.send(text);
    },
    send(workmsg, retmsg, payloads) {
      this.broadcast(serviceMessage(workmsg, retmsg, payloads));
    },
    // Protocol 2: the one reply of a request, or an event of its job.
    reply(request, result = {}) {
      send2(answered(request), { id: request.id, ok: true, ...result });
    },
    fail(request, code, message = `fake ${code}`) {
      send2(answered(request), { id: request.id, ok: false, error: { code, message } });
    },
    event(request, name, fields = {}) {
      send2(socketOf.get(request), { event: name, id: request.id, ...fields });
    },
    // Protocol 2: to every protocol-2 page (reader events, or any raw value).
    sendAll2(value) {
      for (const socket of sockets2) send2(socket, value);
    },
    // Closes every page with that close code and reason, as the real one
    // closes the pages of a site the person removed (1008).
    closePages(code, reason) {
      for (const socket of [...sockets, ...sockets2]) socket.close(code, reason);
    },
    // Drops every page, as a service that quits does.
    dropClients() {
      for (const socket of [...sockets, ...sockets2]) socket.terminate();
    },
    async close() {
      for (const socket of [...sockets, ...sockets2]) socket.terminate();
      await new Promise((resolve) => server.close(resolve));
      front.closeAllConnections();
      await new Promise((resolve) => front.close(resolve));
    },
  };
}

// Resolves with the detail of the next event of that type.
export function nextEvent(client, type, predicate = () => true) {
  return new Promise((resolve) => {
    const off = client.on(type, (detail) => {
      if (!predicate(detail)) return;
      off();
      resolve(detail);
    });
  });
}

// Lets pending socket traffic and timers of 0 ms run.
export function settle(ms = 30) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
