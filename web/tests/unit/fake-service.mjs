// A stand-in for the service on a WebSocket: records the commands it gets and
// sends whatever messages a test asks for, to every connected page, as the
// real one does.
import { once } from 'node:events';
import { WebSocketServer } from 'ws';

// The service's message text: all five members, keys in ascending order.
export function serviceMessage(workmsg, retmsg, { data1 = 'null', data2 = 'null', image = 'null' } = {}) {
  return JSON.stringify({ data1, data2, image, retmsg, workmsg });
}

export async function startFakeService({ port = 0 } = {}) {
  const server = new WebSocketServer({ host: '127.0.0.1', port });
  await once(server, 'listening');
  const commands = [];
  const waiters = [];
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      const command = JSON.parse(data.toString());
      commands.push(command);
      for (const wake of waiters.splice(0)) wake();
    });
  });
  const actualPort = server.address().port;
  return {
    port: actualPort,
    url: `ws://127.0.0.1:${actualPort}`,
    commands,
    get connections() {
      return sockets.size;
    },
    // The next command not yet taken by an earlier call.
    nextCommand() {
      const index = this._taken ?? 0;
      this._taken = index + 1;
      return new Promise((resolve) => {
        const check = () => (index < commands.length ? resolve(commands[index]) : waiters.push(check));
        check();
      });
    },
    broadcast(text) {
      for (const socket of sockets) socket.send(text);
    },
    send(workmsg, retmsg, payloads) {
      this.broadcast(serviceMessage(workmsg, retmsg, payloads));
    },
    // Drops every page, as a service that quits does.
    dropClients() {
      for (const socket of sockets) socket.terminate();
    },
    async close() {
      for (const socket of sockets) socket.terminate();
      await new Promise((resolve) => server.close(resolve));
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
