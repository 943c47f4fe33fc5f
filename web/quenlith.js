// quenlith.js: browser client for the quenlith fingerprint reader service.
//
// The service broadcasts every message to every connected page and carries no
// request ids, so answers are matched to requests by their message code, with
// at most one request of each code waiting at a time. See README.md for what a
// page sees of other pages' activity.
//
// Everything lives inside one function so that demo/quenlith.global.js can be
// made from this file by dropping the export lines (file:// pages in Chromium
// cannot load module scripts).
const Quenlith = (() => {
  'use strict';

  const DEFAULT_URL = 'ws://127.0.0.1:21187';

  // Values of "workmsg" the service sends.
  const MessageCode = Object.freeze({
    CAPTURE_END: 5,
    ENROL_END: 6,
    PICTURE: 7,
    MATCH: 9,
    WSQ_IMAGE: 10,
    OPEN_DEVICE: 15,
    SAMPLE_IMAGE: 18,
    SERIAL_NUMBER: 19,
  });

  // Progress of a running job: the reader library's own work messages, passed
  // on by the service without a meaning of its own.
  const PROGRESS_CODES = Object.freeze([1, 2, 3, 8, 255]);

  const COLOURS = Object.freeze({ grey: 0, gray: 0, red: 1, green: 2, blue: 3 });

  // Five security levels of the matcher; a score above the threshold is a match.
  const MATCH_LEVELS = Object.freeze([
    Object.freeze({ level: 1, threshold: 10 }),
    Object.freeze({ level: 2, threshold: 20 }),
    Object.freeze({ level: 3, threshold: 30 }),
    Object.freeze({ level: 4, threshold: 40 }),
    Object.freeze({ level: 5, threshold: 50 }),
  ]);

  const State = Object.freeze({
    IDLE: 'idle',
    CONNECTING: 'connecting',
    OPEN: 'open',
    RECONNECTING: 'reconnecting',
    CLOSED: 'closed',
  });

  const JOBS = Object.freeze({
    enrol: { command: 'enrol', endCode: MessageCode.ENROL_END, label: 'enrolment' },
    capture: { command: 'capture', endCode: MessageCode.CAPTURE_END, label: 'capture' },
  });

  class QuenlithError extends Error {
    constructor(code, message, details) {
      super(message);
      this.name = 'QuenlithError';
      this.code = code;
      if (details !== undefined) this.details = details;
    }
  }

  // Events carry their payload in `detail`, like CustomEvent, which some
  // runtimes (node 18) lack.
  class QuenlithEvent extends Event {
    constructor(type, detail) {
      super(type);
      this.detail = detail;
    }
  }

  function bytesToBase64(bytes) {
    const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    let binary = '';
    const chunk = 0x8000;
    for (let i = 0; i < view.length; i += chunk) {
      binary += String.fromCharCode.apply(null, view.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  // The service skips characters outside the Base64 alphabet; do the same so
  // that whatever it accepts decodes here too.
  function base64ToBytes(text) {
    let clean = String(text).replace(/[^A-Za-z0-9+/]/g, '');
    const rest = clean.length % 4;
    if (rest === 1) clean = clean.slice(0, -1);
    else if (rest) clean += '='.repeat(4 - rest);
    const binary = atob(clean);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // A payload member: the string "null" means none, anything but a string too.
  function payload(value) {
    return typeof value === 'string' && value !== 'null' ? value : null;
  }

  // One service message, or null for text that is not one.
  function parseMessage(text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      return null;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
    if (!Number.isInteger(value.workmsg) || !Number.isInteger(value.retmsg)) return null;
    return {
      code: value.workmsg,
      result: value.retmsg,
      data1: payload(value.data1),
      data2: payload(value.data2),
      image: payload(value.image),
    };
  }

  function isProgressCode(code) {
    return PROGRESS_CODES.includes(code);
  }

  // A picture from the service (PNG of the finger, or the JPEG sample),
  // ready for an <img>: `dataUrl` needs no clean-up; an object URL from
  // `createObjectURL()` must be revoked by whoever made it.
  class Picture {
    constructor(base64, type) {
      this.type = type;
      this.base64 = base64;
      this._bytes = null;
      this._blob = null;
    }
    get bytes() {
      if (!this._bytes) this._bytes = base64ToBytes(this.base64);
      return this._bytes;
    }
    get size() {
      return this.bytes.length;
    }
    get blob() {
      if (!this._blob) this._blob = new Blob([this.bytes], { type: this.type });
      return this._blob;
    }
    get dataUrl() {
      return `data:${this.type};base64,${this.base64}`;
    }
    createObjectURL() {
      return URL.createObjectURL(this.blob);
    }
  }

  // The serial number arrives as 8 bytes of text; a reader that opened but
  // did not link sends 8 zero bytes, which is no serial number either.
  function serialText(base64) {
    if (base64 === null) return null;
    const bytes = base64ToBytes(base64);
    let end = bytes.indexOf(0);
    if (end < 0) end = bytes.length;
    let text = '';
    for (let i = 0; i < end; i++) text += String.fromCharCode(bytes[i]);
    return text === '' ? null : text;
  }

  function templateText(template, name) {
    if (template === undefined || template === null) return '';
    if (typeof template === 'string') return template;
    if (template instanceof Uint8Array || template instanceof ArrayBuffer) {
      return bytesToBase64(template);
    }
    throw new TypeError(`${name} must be a Base64 string or a Uint8Array`);
  }

  function jobArguments(options) {
    const colour = options.colour ?? options.color ?? 'grey';
    let code;
    if (typeof colour === 'number' && Number.isInteger(colour) && colour >= 0 && colour <= 3) {
      code = colour;
    } else if (typeof colour === 'string' && Object.prototype.hasOwnProperty.call(COLOURS, colour)) {
      code = COLOURS[colour];
    } else {
      throw new TypeError(`unknown ridge colour ${JSON.stringify(colour)}: use grey, red, green or blue`);
    }
    return { data1: String(code), data2: options.transparent ? '1' : '0' };
  }

  class QuenlithClient extends EventTarget {
    constructor(options = {}) {
      super();
      this.url = options.url || DEFAULT_URL;
      this._WebSocket = options.WebSocket || globalThis.WebSocket;
      if (typeof this._WebSocket !== 'function') {
        throw new TypeError('no WebSocket implementation: pass options.WebSocket');
      }
      this.requestTimeout = options.requestTimeout ?? 10000;
      this.connectTimeout = options.connectTimeout ?? 5000;
      const r = options.reconnect;
      this._reconnect = r
        ? {
            initialDelay: (r === true ? undefined : r.initialDelay) ?? 500,
            maxDelay: (r === true ? undefined : r.maxDelay) ?? 10000,
            factor: (r === true ? undefined : r.factor) ?? 2,
          }
        : null;
      this._state = State.IDLE;
      this._ws = null;
      this._connecting = null;
      this._abandonConnect = null;
      this._attempt = 0;
      this._retryTimer = null;
      this._stopped = false;
      this._job = null;
      this._pending = new Map(); // answer code -> waiting request
      this._queues = new Map(); // answer code -> tail of the requests in line
    }

    get state() {
      return this._state;
    }

    get connected() {
      return this._state === State.OPEN;
    }

    // 'enrol', 'capture' or null: the job this page started and still awaits.
    get job() {
      return this._job ? this._job.kind : null;
    }

    // Subscribes to an event and returns the function that unsubscribes.
    on(type, listener) {
      const handler = (event) => listener(event.detail, event);
      this.addEventListener(type, handler);
      return () => this.removeEventListener(type, handler);
    }

    connect() {
      this._stopped = false;
      if (this._state === State.OPEN) return Promise.resolve();
      if (this._connecting) return this._connecting;
      this._cancelRetry();
      return this._open();
    }

    close() {
      this._stopped = true;
      this._cancelRetry();
      const ws = this._ws;
      this._ws = null;
      this._connecting = null;
      const abandon = this._abandonConnect;
      this._abandonConnect = null;
      if (abandon) abandon();
      if (ws) {
        ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
        try {
          ws.close();
        } catch {
          // a socket still connecting may refuse; it is dropped anyway
        }
      }
      this._failAll('closed', 'the connection was closed by the page');
      this._setState(State.CLOSED);
    }

    enrol(options = {}) {
      return this._startJob('enrol', options);
    }

    capture(options = {}) {
      return this._startJob('capture', options);
    }

    // Score 0..100 of the two templates. A template of 100 characters or
    // fewer (or none) leaves the one the service stored before in place.
    match(template1, template2, options = {}) {
      let command;
      try {
        command = {
          cmd: 'match',
          data1: templateText(template1, 'template1'),
          data2: templateText(template2, 'template2'),
        };
      } catch (error) {
        return Promise.reject(error);
      }
      return this._request(MessageCode.MATCH, command, options).then((m) => m.result);
    }

    // Stores templates in the service for a later match(); no answer comes.
    setData(template1, template2) {
      return new Promise((resolve) => {
        const data1 = templateText(template1, 'template1');
        const data2 = templateText(template2, 'template2');
        this._send({ cmd: 'setdata', data1, data2 });
        resolve();
      });
    }

    openDevice(options = {}) {
      return this._request(MessageCode.OPEN_DEVICE, { cmd: 'opendevice' }, options).then(
        (m) => m.result === 1,
      );
    }

    serialNumber(options = {}) {
      return this._request(MessageCode.SERIAL_NUMBER, { cmd: 'getsn' }, options).then((m) =>
        serialText(m.image),
      );
    }

    sampleImage(options = {}) {
      return this._request(MessageCode.SAMPLE_IMAGE, { cmd: 'aboutimage' }, options).then((m) =>
        m.image === null ? null : new Picture(m.image, 'image/jpeg'),
      );
    }

    // --- connection ---

    _open() {
      this._setState(State.CONNECTING);
      const url = this.url;
      const attempt = new Promise((resolve, reject) => {
        let ws;
        try {
          ws = new this._WebSocket(url);
        } catch (error) {
          reject(new QuenlithError('bad-url', `cannot open a WebSocket to ${url}: ${error.message}`));
          return;
        }
        this._ws = ws;
        let opened = false;
        const timer =
          this.connectTimeout > 0
            ? setTimeout(() => {
                try {
                  ws.close();
                } catch {
                  // closing a socket that never opened may throw in some runtimes
                }
                finish();
              }, this.connectTimeout)
            : null;
        // A socket that never opened tells nothing about why (the browser hides
        // it), so every failure before open is reported as "not running".
        const finish = () => {
          clearTimeout(timer);
          this._abandonConnect = null;
          ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
          if (this._ws === ws) this._ws = null;
          if (opened) {
            this._failAll('disconnected', `the connection to ${url} was lost`);
            this._lost();
          } else {
            // The service refuses pages opened as files unless it allows the
            // origin "null"; the browser reports that like a closed port.
            const fromFile = globalThis.location && globalThis.location.protocol === 'file:';
            reject(
              new QuenlithError(
                'not-running',
                `The quenlith service does not answer at ${url}. ` +
                  'Start quenlith (it lives in the notification area) and try again.' +
                  (fromFile
                    ? ' This page was opened as a file: serve it from http://localhost instead,' +
                      ' or allow the origin "null" in quenlith.ini.'
                    : ''),
              ),
            );
          }
        };
        this._abandonConnect = () => {
          clearTimeout(timer);
          reject(new QuenlithError('closed', 'the connection was closed by the page'));
        };
        ws.onopen = () => {
          clearTimeout(timer);
          this._abandonConnect = null;
          opened = true;
          this._attempt = 0;
          resolve();
          this._setState(State.OPEN);
        };
        ws.onmessage = (event) => {
          if (typeof event.data === 'string') this._receive(event.data);
        };
        ws.onerror = () => {};
        ws.onclose = finish;
      });
      this._connecting = attempt;
      const settled = () => {
        if (this._connecting === attempt) this._connecting = null;
      };
      attempt.then(settled, (error) => {
        settled();
        if (this._stopped) return;
        // A malformed URL stays malformed: retrying it is pointless.
        if (error.code === 'bad-url') this._setState(State.CLOSED, { error });
        else this._lost(error);
      });
      return attempt;
    }

    _lost(error) {
      if (this._stopped) return;
      if (!this._reconnect) {
        this._setState(State.CLOSED, error ? { error } : {});
        return;
      }
      const { initialDelay, maxDelay, factor } = this._reconnect;
      const delay = Math.min(maxDelay, initialDelay * Math.pow(factor, this._attempt));
      this._attempt += 1;
      this._setState(State.RECONNECTING, { delay, attempt: this._attempt, ...(error ? { error } : {}) });
      this._retryTimer = setTimeout(() => {
        this._retryTimer = null;
        this._open().catch(() => {});
      }, delay);
    }

    _cancelRetry() {
      if (this._retryTimer) clearTimeout(this._retryTimer);
      this._retryTimer = null;
    }

    _setState(state, extra = {}) {
      const previous = this._state;
      this._state = state;
      this._emit('state', { state, previous, ...extra });
    }

    _send(command) {
      const ws = this._ws;
      if (this._state !== State.OPEN || !ws) {
        throw new QuenlithError('not-connected', 'not connected to the quenlith service: call connect() first');
      }
      ws.send(JSON.stringify(command));
    }

    _failAll(code, message) {
      const error = new QuenlithError(code, message);
      const job = this._job;
      this._job = null;
      if (job) job.fail(error);
      const pending = [...this._pending.values()];
      this._pending.clear();
      for (const request of pending) request.fail(error);
    }

    _emit(type, detail) {
      this.dispatchEvent(new QuenlithEvent(type, detail));
    }

    // --- requests ---

    // One request per answer code on the wire at a time; later ones wait in
    // line, because an answer names nothing but its code.
    _request(code, command, options) {
      const previous = this._queues.get(code) || Promise.resolve();
      const run = () => this._awaitAnswer(code, command, options);
      const result = previous.then(run, run);
      const tail = result.catch(() => {});
      this._queues.set(code, tail);
      tail.then(() => {
        if (this._queues.get(code) === tail) this._queues.delete(code);
      });
      return result;
    }

    _awaitAnswer(code, command, options) {
      return this._waitFor(options, this.requestTimeout, (succeed, fail) => {
        this._send(command);
        const request = { succeed, fail };
        this._pending.set(code, request);
        return () => {
          if (this._pending.get(code) === request) this._pending.delete(code);
        };
      });
    }

    _startJob(kind, options) {
      let args;
      try {
        args = jobArguments(options);
      } catch (error) {
        return Promise.reject(error);
      }
      const spec = JOBS[kind];
      if (this._job) {
        return Promise.reject(
          new QuenlithError(
            'busy',
            `this page is still waiting for its ${this._job.label} to end`,
          ),
        );
      }
      return this._waitFor(options, options.timeout ?? 0, (succeed, fail) => {
        this._send({ cmd: spec.command, data1: args.data1, data2: args.data2 });
        const job = { kind, endCode: spec.endCode, label: spec.label, succeed, fail };
        this._job = job;
        return () => {
          if (this._job === job) this._job = null;
        };
      });
    }

    // Runs start(succeed, fail) -> cleanup, and settles once: on an answer,
    // on an error, after `timeout` ms (0: never), or when options.signal aborts.
    _waitFor(options, defaultTimeout, start) {
      const timeout = options.timeout ?? defaultTimeout;
      const signal = options.signal;
      return new Promise((resolve, reject) => {
        if (signal && signal.aborted) {
          reject(new QuenlithError('aborted', 'the request was aborted'));
          return;
        }
        let cleanup = () => {};
        let timer = null;
        let done = false;
        const settle = (fn, value) => {
          if (done) return;
          done = true;
          clearTimeout(timer);
          cleanup();
          if (signal) signal.removeEventListener('abort', onAbort);
          fn(value);
        };
        const onAbort = () => settle(reject, new QuenlithError('aborted', 'the request was aborted'));
        try {
          cleanup = start(
            (value) => settle(resolve, value),
            (error) => settle(reject, error),
          );
        } catch (error) {
          settle(reject, error);
          return;
        }
        if (timeout > 0) {
          timer = setTimeout(
            () => settle(reject, new QuenlithError('timeout', `no answer from the service within ${timeout} ms`)),
            timeout,
          );
        }
        if (signal) signal.addEventListener('abort', onAbort);
      });
    }

    // --- incoming messages ---

    _receive(text) {
      const m = parseMessage(text);
      if (!m) return;
      const job = this._job;
      let foreign = true;
      if (isProgressCode(m.code)) {
        foreign = !job;
        this._emit('progress', { code: m.code, job: job ? job.kind : null, foreign });
      } else if (m.code === MessageCode.PICTURE) {
        foreign = !job;
        // An image of width or height 0 arrives as an empty text: nothing to show.
        if (m.image) {
          this._emit('picture', {
            picture: new Picture(m.image, 'image/png'),
            job: job ? job.kind : null,
            foreign,
          });
        }
      } else if (m.code === MessageCode.CAPTURE_END || m.code === MessageCode.ENROL_END) {
        const kind = m.code === MessageCode.CAPTURE_END ? 'capture' : 'enrol';
        const ok = m.result !== 0 && m.data1 !== null;
        // Only the end code of our own kind of job can be ours; another
        // kind of end belongs to a job another page started.
        foreign = !(job && job.endCode === m.code);
        this._emit('jobend', { kind, ok, template: ok ? m.data1 : null, foreign });
        if (!foreign) {
          if (ok) job.succeed(m.data1);
          else
            job.fail(
              new QuenlithError('job-failed', `the ${job.label} failed: the reader gave no template`, {
                result: m.result,
              }),
            );
        }
      } else {
        const request = this._pending.get(m.code);
        if (request) {
          foreign = false;
          this._pending.delete(m.code);
          request.succeed(m);
        }
      }
      this._emit('message', { ...m, foreign });
    }
  }

  return {
    DEFAULT_URL,
    MessageCode,
    PROGRESS_CODES,
    COLOURS,
    MATCH_LEVELS,
    State,
    QuenlithError,
    QuenlithClient,
    Picture,
    parseMessage,
    isProgressCode,
    bytesToBase64,
    base64ToBytes,
  };
})();

export const {
  DEFAULT_URL,
  MessageCode,
  PROGRESS_CODES,
  COLOURS,
  MATCH_LEVELS,
  State,
  QuenlithError,
  QuenlithClient,
  Picture,
  parseMessage,
  isProgressCode,
  bytesToBase64,
  base64ToBytes,
} = Quenlith;
export default Quenlith;
