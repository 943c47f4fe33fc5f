// Generated from quenlith.js by tests/global-copy.mjs; do not edit.
// A classic script: defines window.Quenlith.
// quenlith.js: browser client for the quenlith fingerprint reader service.
//
// It connects to the path /v2 and says hello. A service that speaks protocol 2
// answers, and from then on every request carries an id that its one reply
// carries back, and a job's data reaches this page alone. An older service
// serves protocol 1 on every path and ignores the hello, so after a short wait
// the client speaks protocol 1 on the same connection: there the service
// broadcasts every message to every page with no request ids, so answers are
// matched to requests by their message code, with at most one request of each
// code waiting at a time. See README.md.
//
// Everything lives inside one function so that demo/quenlith.global.js can be
// made from this file by dropping the export lines (file:// pages in Chromium
// cannot load module scripts).
const Quenlith = (() => {
  'use strict';

  // Where the service listens. Protocol 2 is at the path /v2 of it, which the
  // client adds; an older service serves protocol 1 there too.
  const DEFAULT_URL = 'ws://127.0.0.1:21187';
  const PROTOCOL2_PATH = '/v2';

  // How long to wait for the answer to hello before taking the service for
  // one that speaks protocol 1 only. A current service answers at once.
  const DEFAULT_HELLO_TIMEOUT = 1500;

  // The service answers GET /status beside the WebSocket: whether it runs and
  // whether it accepts this page's origin. An older service drops the request.
  const STATUS_PATH = '/status';
  // How long to wait for it once a socket did not open (at most connectTimeout).
  // A port that takes the request and says nothing for this long is held by
  // another program.
  const STATUS_TIMEOUT = 3000;

  // While the service refuses this page, how often to ask /status whether the
  // person has allowed the site meanwhile (ms, from one answer to the next
  // request); each request is bounded by the same time.
  const REFUSED_POLL_INTERVAL = 1000;

  // The close code the service ends a page with when the person removes its
  // site from the allowed ones.
  const CLOSE_POLICY = 1008;

  // Where the administrator's quenlith.ini is: an installed Linux package reads
  // /etc/quenlith, any other copy of the program the folder it runs from.
  const INI_PLACE =
    'quenlith.ini (/etc/quenlith/quenlith.ini where quenlith is installed as a Linux package, ' +
    'otherwise beside the quenlith program, such as quenlith.exe on Windows)';

  // The names Chromium has given the permission a public page needs to reach
  // this machine (the newer one first).
  const PERMISSION_NAMES = Object.freeze(['loopback-network', 'local-network-access']);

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

  // The names protocol 2 gives them; any other code is 'other'.
  const PROGRESS_NAMES = Object.freeze({
    1: 'place-finger',
    2: 'lift-finger',
    3: 'place-again',
    8: 'poor-quality',
    255: 'reader-timeout',
  });

  // An enrolment takes this many placements of the finger.
  const ENROL_PLACEMENTS = 3;

  // The bounds of a job's timeout in protocol 2 (ms), and its default there.
  const JOB_TIMEOUT_MAX = 600000;
  const JOB_TIMEOUT_DEFAULT = 60000;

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
    WAITING_FOR_PERMISSION: 'waiting-for-permission',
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

  function progressName(code) {
    return Object.prototype.hasOwnProperty.call(PROGRESS_NAMES, code) ? PROGRESS_NAMES[code] : 'other';
  }

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch {
      return null;
    }
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // A protocol-2 reply: an object with the request's id and ok.
  function isReply(value) {
    return isObject(value) && (typeof value.id === 'number' || typeof value.id === 'string') && typeof value.ok === 'boolean';
  }

  // The URL of protocol 2 for a service URL. One that does not parse is left
  // as it is, for the WebSocket constructor to report.
  function protocol2Url(url) {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      return url;
    }
    if (!parsed.pathname.endsWith(PROTOCOL2_PATH)) {
      parsed.pathname = parsed.pathname.replace(/\/+$/, '') + PROTOCOL2_PATH;
    }
    return parsed.href;
  }

  // What hello told: the service's version and the reader's state.
  function helloResult(reply) {
    if (!reply.ok) return null;
    return {
      protocol: reply.protocol,
      version: typeof reply.version === 'string' ? reply.version : null,
      reader: typeof reply.reader === 'string' ? reply.reader : null,
      job: reply.job === true,
      maxMessageBytes: typeof reply.maxMessageBytes === 'number' ? reply.maxMessageBytes : null,
      commands: Array.isArray(reply.commands) ? reply.commands.slice() : [],
    };
  }

  // Protocol 2's error codes as QuenlithErrors that say what to do. `what` is
  // the request ('enrolment', 'match', ...); `own` tells whether this page
  // has a job of its own running.
  const SERVICE_ERRORS = {
    'bad-request': (what, said) =>
      `the service did not accept the ${what} request${said ? ` (${said})` : ''}: check its arguments`,
    'too-large': () =>
      'a template is larger than the service accepts (512 bytes): pass templates as enrol() and capture() return them',
    busy: (what, said, own) =>
      own
        ? `the reader is busy with this page's own job: wait for it to end, or cancel() it`
        : 'another page is using the reader; try again when it has finished',
    'no-reader': () =>
      'no fingerprint reader is ready: plug the reader in and wait until it is ready, or call openDevice()',
    'job-failed': (what) => `the ${what} failed: the reader gave no template; try again`,
    timeout: (what) => `the ${what} did not end within its timeout (no finger on the reader?); start it again`,
    cancelled: (what) => `the ${what} was cancelled`,
    interrupted: (what) =>
      `the ${what} was interrupted: a page that uses the older protocol started a job or reopened the reader; try again`,
  };

  // A code this client does not know (from a newer service) is 'service-error',
  // with the service's own code in details.
  function serviceError(error, what, own) {
    const given = isObject(error) && typeof error.code === 'string' ? error.code : '';
    const said = isObject(error) && typeof error.message === 'string' ? error.message : '';
    if (Object.prototype.hasOwnProperty.call(SERVICE_ERRORS, given)) {
      return new QuenlithError(given, SERVICE_ERRORS[given](what, said, own), { service: said });
    }
    return new QuenlithError('service-error', `the service refused the ${what}: ${said || given || 'no reason given'}`, {
      service: said,
      serviceCode: given,
    });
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

  function colourCode(options) {
    const colour = options.colour ?? options.color ?? 'grey';
    if (typeof colour === 'number' && Number.isInteger(colour) && colour >= 0 && colour <= 3) {
      return colour;
    }
    if (typeof colour === 'string' && Object.prototype.hasOwnProperty.call(COLOURS, colour)) {
      return COLOURS[colour];
    }
    throw new TypeError(`unknown ridge colour ${JSON.stringify(colour)}: use grey, red, green or blue`);
  }

  function jobArguments(options) {
    return { data1: String(colourCode(options)), data2: options.transparent ? '1' : '0' };
  }

  // Protocol 2 bounds a job's time in the service; the page's timeout goes
  // there, capped at the service's upper bound.
  function jobArguments2(options) {
    const args = { colour: colourCode(options), transparent: Boolean(options.transparent) };
    if (options.timeout > 0) args.timeout = Math.min(Math.ceil(options.timeout), JOB_TIMEOUT_MAX);
    return args;
  }

  // --- why a connection does not open ---

  // The status address of a service URL: ws: -> http:, wss: -> https:.
  function statusUrl(url) {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      return null;
    }
    if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') return null;
    return `${parsed.protocol === 'wss:' ? 'https:' : 'http:'}//${parsed.host}${STATUS_PATH}`;
  }

  function isLoopbackHost(host) {
    return (
      host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host)
    );
  }

  // The page the client runs in, as far as the browser's rules for reaching
  // this machine go; null outside a page (node).
  function pageInfo() {
    const where = globalThis.location;
    if (!where || typeof where.protocol !== 'string') return null;
    const web = where.protocol === 'http:' || where.protocol === 'https:';
    return {
      origin: typeof where.origin === 'string' ? where.origin : null,
      fromFile: where.protocol === 'file:',
      secure: globalThis.isSecureContext === true,
      // A page from this machine needs no permission; one from any other
      // address may (Chromium asks the person, or blocks a plain-http page).
      remote: web && !isLoopbackHost(String(where.hostname).toLowerCase()),
    };
  }

  // The PermissionStatus of the browser's local-network permission, or null
  // where the browser has none (or no Permissions API).
  async function loopbackPermission(permissions) {
    if (!permissions || typeof permissions.query !== 'function') return null;
    for (const name of PERMISSION_NAMES) {
      try {
        const status = await permissions.query({ name });
        if (status && typeof status.state === 'string') return status;
      } catch {
        // this browser knows the permission by another name, or not at all
      }
    }
    return null;
  }

  function notRunning(url, page) {
    return new QuenlithError(
      'not-running',
      `The quenlith service does not answer at ${url}. ` +
        'Start quenlith (it lives in the notification area) and try again.' +
        (page && page.fromFile
          ? ' This page was opened as a file: serve it from http://localhost instead,' +
            ` or allow the origin "null" in ${INI_PLACE}.`
          : ''),
    );
  }

  function originRefused(origin) {
    if (origin === 'null') {
      return new QuenlithError(
        'origin-refused',
        'quenlith runs, but it does not accept pages opened as files (origin "null"). Serve this page from ' +
          `http://localhost instead, or have an administrator add null to Security/AllowedOrigins in ${INI_PLACE}.`,
        { origin },
      );
    }
    const site = origin || 'this site';
    return new QuenlithError(
      'origin-refused',
      `quenlith runs, but it does not accept pages from ${site}. Allow the site from quenlith's icon in the ` +
        `notification area, or have an administrator add ${site} to Security/AllowedOrigins in ${INI_PLACE}; ` +
        'then try again.',
      { origin },
    );
  }

  function blockedByBrowser(page) {
    const origin = page && page.origin ? page.origin : 'this site';
    if (page && !page.secure) {
      return new QuenlithError(
        'blocked-by-browser',
        `The browser does not let ${origin} reach programs on this computer, because the page is not served ` +
          'over https. Open it over https (or from http://localhost).',
        { origin },
      );
    }
    return new QuenlithError(
      'blocked-by-browser',
      `The browser blocks ${origin} from reaching programs on this computer (its permission for apps on this ` +
        'device is set to Block). To undo it, click the icon at the left of the address bar, open Site settings, ' +
        'set "Apps on device" (in some versions "Local network access") to Allow, and reload the page.',
      { origin },
    );
  }

  // The host and port of a service URL, as the person would look for them.
  function hostOf(url) {
    try {
      return new URL(url).host;
    } catch {
      return url;
    }
  }

  function portTaken(url) {
    const where = hostOf(url);
    return new QuenlithError(
      'port-taken',
      `Another program answers at ${where}, not quenlith, so quenlith cannot listen there. Close that ` +
        "program (quenlith's message when it starts names it), then start quenlith and try again.",
      { where },
    );
  }

  // The service closed an open connection with 1008: the person removed the
  // site from the allowed ones in quenlith's window.
  function siteRemoved(page, code, reason) {
    const site = page && page.origin ? page.origin : 'this site';
    return new QuenlithError(
      'site-removed',
      `quenlith no longer accepts pages from ${site}${reason ? ` ("${reason}")` : ''}: the person at this ` +
        "computer removed the site from quenlith's allowed sites. quenlith offers it again from its icon in " +
        'the notification area when the page tries 10 minutes after the removal; an administrator can also ' +
        'add it to Security/AllowedOrigins in quenlith.ini.',
      { origin: page ? page.origin : null, closeCode: code, closeReason: reason },
    );
  }

  function connectFailed(url) {
    return new QuenlithError(
      'connect-failed',
      `quenlith runs at ${url} and accepts this page, but the connection did not open ` +
        '(too many pages connected?); try again.',
    );
  }

  // Stops listening to a socket being dropped. Its error handler stays a
  // no-op: node's ws reports a socket closed before it opened as an error,
  // which without a handler would be thrown.
  function detach(ws) {
    ws.onopen = ws.onmessage = ws.onclose = null;
    ws.onerror = () => {};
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
      this.helloTimeout = options.helloTimeout ?? DEFAULT_HELLO_TIMEOUT;
      // What tells why a connection does not open: the status request and the
      // browser's permission. null turns either off.
      const fetchFn = options.fetch !== undefined ? options.fetch : globalThis.fetch;
      this._fetch = typeof fetchFn === 'function' ? (...args) => fetchFn.apply(globalThis, args) : null;
      this._permissions =
        options.permissions !== undefined ? options.permissions : (globalThis.navigator && globalThis.navigator.permissions) || null;
      this._unwatchPermission = null;
      this._unwatchStatus = null;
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
      this._pending = new Map(); // answer code -> waiting request (protocol 1)
      this._queues = new Map(); // answer code -> tail of the requests in line (protocol 1)
      this._protocol = null; // 1 or 2 while connected
      this._hello = null;
      this._helloId = null;
      this._reader = null;
      this._nextId = 1;
      this._replies = new Map(); // request id -> waiting request (protocol 2)
      // Protocol 2 stores nothing between requests, so the templates that
      // setData() and match() keep for a later match() stay here.
      this._stored = ['', ''];
    }

    // 1 or 2: the protocol of the open connection; null while not connected.
    get protocol() {
      return this._protocol;
    }

    // What the service said to hello (protocol 2), else null.
    get hello() {
      return this._hello;
    }

    // 'ready' or 'not-ready' as the service last told (protocol 2), else null.
    get reader() {
      return this._reader;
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
        detach(ws);
        try {
          ws.close();
        } catch {
          // a socket still connecting may refuse; it is dropped anyway
        }
      }
      this._protocol = null;
      this._hello = null;
      this._reader = null;
      this._failAll('closed', 'the connection was closed by the page');
      this._setState(State.CLOSED);
    }

    enrol(options = {}) {
      return this._startJob('enrol', options);
    }

    capture(options = {}) {
      return this._startJob('capture', options);
    }

    // Ends this page's job. Protocol 2: the service ends it and its promise
    // rejects with 'cancelled'; resolves true when there was one. Protocol 1
    // has no cancel: the page stops waiting and the reader goes on.
    cancel(options = {}) {
      if (this._protocol === 2) {
        const job = this._job;
        return this._call('cancel', {}, options, 'cancel').then((reply) => {
          const cancelled = reply.cancelled === true;
          // Its own reply comes first; should it go missing, do not wait on.
          if (cancelled && job && this._job === job) job.fail(serviceError({ code: 'cancelled' }, job.label));
          return cancelled;
        });
      }
      if (this._protocol !== 1) {
        return Promise.reject(
          new QuenlithError('not-connected', 'not connected to the quenlith service: call connect() first'),
        );
      }
      const job = this._job;
      if (job) {
        job.fail(
          new QuenlithError(
            'cancelled',
            `stopped waiting for the ${job.label} on this page only: the quenlith service is too old to ` +
              'cancel a job (it speaks protocol 1), so the reader goes on with it. Update quenlith to cancel jobs.',
            { local: true },
          ),
        );
      }
      return Promise.resolve(false);
    }

    // Score 0..100 of the two templates. A template of 100 characters or
    // fewer (or none) leaves the one stored before in place.
    match(template1, template2, options = {}) {
      if (this._protocol === 2) return this._match2(template1, template2, options);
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
        if (this._protocol === 2) {
          this._store(template1, template2);
          resolve();
          return;
        }
        const data1 = templateText(template1, 'template1');
        const data2 = templateText(template2, 'template2');
        this._send({ cmd: 'setdata', data1, data2 });
        resolve();
      });
    }

    openDevice(options = {}) {
      if (this._protocol === 2) {
        return this._call('reopen', {}, options, 'reopen').then((r) => r.ready === true);
      }
      return this._request(MessageCode.OPEN_DEVICE, { cmd: 'opendevice' }, options).then(
        (m) => m.result === 1,
      );
    }

    serialNumber(options = {}) {
      if (this._protocol === 2) {
        return this._call('serial', {}, options, 'serial number').then((r) =>
          typeof r.serial === 'string' && r.serial !== '' ? r.serial : null,
        );
      }
      return this._request(MessageCode.SERIAL_NUMBER, { cmd: 'getsn' }, options).then((m) =>
        serialText(m.image),
      );
    }

    sampleImage(options = {}) {
      if (this._protocol === 2) {
        return this._call('sample', {}, options, 'sample picture').then((r) =>
          typeof r.image === 'string' ? new Picture(r.image, typeof r.type === 'string' ? r.type : 'image/jpeg') : null,
        );
      }
      return this._request(MessageCode.SAMPLE_IMAGE, { cmd: 'aboutimage' }, options).then((m) =>
        m.image === null ? null : new Picture(m.image, 'image/jpeg'),
      );
    }

    // --- connection ---

    _open() {
      this._setState(State.CONNECTING);
      const url = this.url;
      let run = null;
      const attempt = new Promise((resolve, reject) => {
        // What this attempt waits on (socket, status request, permission
        // change), undone when it ends.
        const pending = new Set();
        let over = false;
        const end = (settle, value) => {
          if (over) return;
          over = true;
          if (this._abandonConnect === abandon) this._abandonConnect = null;
          for (const undo of [...pending]) undo();
          pending.clear();
          settle(value);
        };
        const abandon = () => end(reject, new QuenlithError('closed', 'the connection was closed by the page'));
        this._abandonConnect = abandon;
        run = {
          url,
          page: pageInfo(),
          permission: null,
          get over() {
            return over;
          },
          hold(undo) {
            pending.add(undo);
            return () => pending.delete(undo);
          },
          resolve: () => end(resolve),
          reject: (error) => end(reject, error),
        };
        // A page from this machine, or no page at all, connects as it always
        // did. Any other page may need the browser's permission first.
        if (!run.page || !run.page.remote) {
          this._dial(run);
          return;
        }
        loopbackPermission(this._permissions).then((permission) => {
          if (over) return;
          run.permission = permission;
          if (permission && permission.state === 'prompt') this._askFirst(run);
          else this._dial(run);
        });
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
        else this._lost(error, run.permission);
      });
      return attempt;
    }

    // The browser will ask the person before this page may reach the
    // service. The status request brings up that question; while it is open
    // nothing times out, and the socket opens once the person allows.
    _askFirst(run) {
      const permission = run.permission;
      this._setState(State.WAITING_FOR_PERMISSION);
      const controller = new AbortController();
      let moved = false;
      const move = (next) => {
        if (moved || run.over) return;
        moved = true;
        held();
        unwait();
        next();
      };
      const dial = (status) =>
        move(() => {
          this._setState(State.CONNECTING);
          this._dial(run, status);
        });
      const onChange = () => {
        if (permission.state === 'granted') dial(null);
        else if (permission.state === 'denied') move(() => run.reject(blockedByBrowser(run.page)));
      };
      const unwait = () => {
        permission.removeEventListener('change', onChange);
        controller.abort();
      };
      permission.addEventListener('change', onChange);
      const held = run.hold(unwait);
      this._status(run.url, controller, 0).then(async (status) => {
        if (moved || run.over) return;
        if (status.quenlith && status.originAllowed === false) {
          move(() => run.reject(originRefused(status.origin ?? run.page.origin)));
        } else if (status.reachable) {
          dial(status);
        } else if ((await this._permissionState(permission)) === 'denied') {
          move(() => run.reject(blockedByBrowser(run.page)));
        } else {
          // Nothing answered, but an older service drops the request: the
          // socket decides.
          dial(status);
        }
      });
    }

    // Opens the WebSocket and says hello. `known` is what the status request
    // told, when one was made.
    _dial(run, known = null) {
      const url = run.url;
      let ws;
      try {
        ws = new this._WebSocket(protocol2Url(url));
      } catch (error) {
        run.reject(new QuenlithError('bad-url', `cannot open a WebSocket to ${url}: ${error.message}`));
        return;
      }
      this._ws = ws;
      // ready: the protocol is known, the connection is open to requests.
      let ready = false;
      let helloTimer = null;
      const helloId = this._takeId();
      const drop = () => {
        clearTimeout(timer);
        clearTimeout(helloTimer);
        detach(ws);
        if (this._ws === ws) this._ws = null;
        try {
          ws.close();
        } catch {
          // closing a socket that never opened may throw in some runtimes
        }
      };
      const release = run.hold(drop);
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
      const speak = (protocol, hello) => {
        if (ready) return;
        ready = true;
        clearTimeout(helloTimer);
        release();
        this._attempt = 0;
        this._protocol = protocol;
        this._hello = hello;
        this._reader = hello ? hello.reader : null;
        this._emit('protocol', { protocol, hello });
        run.resolve();
        this._setState(State.OPEN);
      };
      const finish = (event) => {
        clearTimeout(timer);
        clearTimeout(helloTimer);
        detach(ws);
        if (this._ws === ws) this._ws = null;
        if (ready) {
          this._protocol = null;
          this._hello = null;
          this._reader = null;
          this._failAll('disconnected', `the connection to ${url} was lost`);
          // 1008 is the service's one word for "your site was removed"; any
          // other close tells the page nothing it can act on.
          const closed = event && event.code === CLOSE_POLICY;
          this._lost(closed ? siteRemoved(run.page, event.code, typeof event.reason === 'string' ? event.reason : '') : null);
        } else {
          release();
          // A socket that never opened tells nothing about why (the browser
          // hides it): the status request and the permission do.
          this._whyNot(run, known).then(run.reject);
        }
      };
      ws.onopen = () => {
        clearTimeout(timer);
        this._helloId = helloId;
        try {
          ws.send(JSON.stringify({ id: helloId, cmd: 'hello' }));
        } catch {
          // a socket that closes at once reports it through onclose
        }
        // An older service never answers hello: speak protocol 1.
        helloTimer = setTimeout(() => speak(1, null), this.helloTimeout);
      };
      ws.onmessage = (event) => {
        if (typeof event.data !== 'string') return;
        if (ready) {
          this._receive(event.data);
          return;
        }
        const value = parseJson(event.data);
        if (isReply(value) && value.id === helloId) {
          speak(2, helloResult(value));
        } else if (parseMessage(event.data)) {
          // Only an older service sends protocol-1 messages on /v2: no need
          // to wait longer, and the message is one for this page to see.
          speak(1, null);
          this._receive(event.data);
        } else if (isObject(value) && typeof value.event === 'string') {
          this._receive2(value);
        }
      };
      ws.onerror = () => {};
      ws.onclose = finish;
    }

    // The error for a socket that did not open.
    async _whyNot(run, known) {
      const { url, page, permission } = run;
      if (permission && (await this._permissionState(permission)) === 'denied') return blockedByBrowser(page);
      let status = known;
      if (!status) {
        if (run.over) return null;
        const controller = new AbortController();
        const stop = run.hold(() => controller.abort());
        const bound = this.connectTimeout > 0 ? Math.min(this.connectTimeout, STATUS_TIMEOUT) : STATUS_TIMEOUT;
        status = await this._status(url, controller, bound);
        stop();
      }
      if (status.quenlith) {
        return status.originAllowed === false ? originRefused(status.origin ?? (page && page.origin)) : connectFailed(url);
      }
      if (status.other === 'answered') return portTaken(url);
      // A browser with the permission blocks a page from elsewhere that is not
      // served over https without asking, whatever the permission says.
      if (permission && page && page.remote && !page.secure) return blockedByBrowser(page);
      if (status.other === 'silent') return portTaken(url);
      return notRunning(url, page);
    }

    // GET /status: { reachable, quenlith, originAllowed, origin, other }.
    // reachable is false when nothing answered (or the browser did not let the
    // request out), null when there is no fetch to ask with. other tells a port
    // held by another program: 'answered' when an HTTP answer came that is not
    // quenlith's, 'silent' when the request was taken but not answered within
    // `timeout` ms.
    async _status(url, controller, timeout) {
      const target = statusUrl(url);
      if (!target || !this._fetch) return { reachable: null, quenlith: false };
      let timedOut = false;
      const timer =
        timeout > 0
          ? setTimeout(() => {
              timedOut = true;
              controller.abort();
            }, timeout)
          : null;
      const init = { cache: 'no-store', credentials: 'omit', signal: controller.signal };
      const silent = { reachable: true, quenlith: false, other: 'silent' };
      try {
        let response;
        try {
          response = await this._fetch(target, init);
        } catch {
          if (timedOut) return silent;
          if (controller.signal.aborted) return { reachable: false, quenlith: false };
          // A page cannot tell a server without CORS headers from none at all,
          // except by this: an opaque answer comes only when something answered.
          const opaque = await this._fetch(target, { ...init, mode: 'no-cors' }).then(
            () => true,
            () => false,
          );
          if (opaque) return { reachable: true, quenlith: false, other: 'answered' };
          return timedOut ? silent : { reachable: false, quenlith: false };
        }
        let body = null;
        try {
          body = await response.json();
        } catch {
          // not the service's answer
        }
        const quenlith = response.ok && isObject(body) && body.service === 'quenlith';
        if (!quenlith) return { reachable: true, quenlith: false, other: 'answered' };
        return {
          reachable: true,
          quenlith: true,
          originAllowed: typeof body.originAllowed === 'boolean' ? body.originAllowed : null,
          origin: typeof body.origin === 'string' ? body.origin : null,
        };
      } finally {
        clearTimeout(timer);
      }
    }

    // Asks again rather than trust the status object: its change event may
    // come after the request that the browser refused.
    async _permissionState(permission) {
      const again = await loopbackPermission(this._permissions);
      return (again || permission).state;
    }

    _lost(error, permission = null) {
      if (this._stopped) return;
      if (!this._reconnect) {
        this._setState(State.CLOSED, error ? { error } : {});
        return;
      }
      const { initialDelay, maxDelay, factor } = this._reconnect;
      const delay = Math.min(maxDelay, initialDelay * Math.pow(factor, this._attempt));
      this._attempt += 1;
      this._setState(State.RECONNECTING, { delay, attempt: this._attempt, ...(error ? { error } : {}) });
      const retry = () => {
        this._cancelRetry();
        this._open().catch(() => {});
      };
      this._retryTimer = setTimeout(retry, delay);
      // Blocked by the browser: once the person allows the site in its
      // settings, no need to wait for the next try.
      if (permission && error && error.code === 'blocked-by-browser') {
        const onChange = () => {
          if (permission.state === 'granted') retry();
        };
        permission.addEventListener('change', onChange);
        this._unwatchPermission = () => permission.removeEventListener('change', onChange);
      }
      if (error && error.code === 'origin-refused') this._watchRefusal(retry);
    }

    // Refused by the service: the person may allow the site from its tray at
    // any moment. /status says so at once (and the service logs a refused
    // origin there rate-limited), where the back-off may wait up to maxDelay.
    // Asks once a second until it says allowed, then connects; stops when it
    // says anything else, and leaves the next try to the back-off.
    _watchRefusal(retry) {
      if (!this._fetch) return;
      let timer = null;
      let controller = null;
      const ask = async () => {
        controller = new AbortController();
        const asked = controller;
        const status = await this._status(this.url, asked, REFUSED_POLL_INTERVAL);
        // close(), or the back-off's own try, ended the watch meanwhile.
        if (this._unwatchStatus !== unwatch) return;
        if (status.quenlith && status.originAllowed === true) retry();
        else if (status.quenlith && status.originAllowed === false) timer = setTimeout(ask, REFUSED_POLL_INTERVAL);
      };
      const unwatch = () => {
        clearTimeout(timer);
        if (controller) controller.abort();
      };
      this._unwatchStatus = unwatch;
      timer = setTimeout(ask, REFUSED_POLL_INTERVAL);
    }

    _cancelRetry() {
      if (this._retryTimer) clearTimeout(this._retryTimer);
      this._retryTimer = null;
      if (this._unwatchPermission) this._unwatchPermission();
      this._unwatchPermission = null;
      const unwatch = this._unwatchStatus;
      this._unwatchStatus = null;
      if (unwatch) unwatch();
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
      const pending = [...this._pending.values(), ...this._replies.values()];
      this._pending.clear();
      this._replies.clear();
      for (const request of pending) request.fail(error);
    }

    _takeId() {
      return this._nextId++;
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

    // Protocol 2: sends {id, cmd, ...args} and settles on the reply of that id.
    _call(cmd, args, options, what) {
      return this._waitFor(options, this.requestTimeout, (succeed, fail) => {
        const id = this._takeId();
        this._send({ id, cmd, ...args });
        this._replies.set(id, {
          reply: (r) => (r.ok ? succeed(r) : fail(serviceError(r.error, what, Boolean(this._job)))),
          fail,
        });
        return () => this._replies.delete(id);
      });
    }

    // Replaces a stored template with one of more than 100 characters, as
    // protocol 1's service does, and returns the pair.
    _store(template1, template2) {
      const texts = [templateText(template1, 'template1'), templateText(template2, 'template2')];
      texts.forEach((text, i) => {
        if (text.length > 100) this._stored[i] = text;
      });
      return this._stored.slice();
    }

    _match2(template1, template2, options) {
      let pair;
      try {
        pair = this._store(template1, template2);
      } catch (error) {
        return Promise.reject(error);
      }
      if (!pair[0] || !pair[1]) {
        return Promise.reject(new TypeError('match needs two templates: pass both, or store them with setData() first'));
      }
      return this._call('match', { template1: pair[0], template2: pair[1] }, options, 'match').then((r) => r.score);
    }

    _startJob(kind, options) {
      if (this._protocol === 2) return this._startJob2(kind, options);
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

    _startJob2(kind, options) {
      let args;
      try {
        args = jobArguments2(options);
      } catch (error) {
        return Promise.reject(error);
      }
      const spec = JOBS[kind];
      if (this._job) {
        return Promise.reject(
          new QuenlithError('busy', `this page is still waiting for its ${this._job.label} to end`),
        );
      }
      // The service ends the job at its timeout; the page's own timer is only
      // a guard against a reply that never comes.
      const guard = this.requestTimeout > 0 ? (args.timeout ?? JOB_TIMEOUT_DEFAULT) + this.requestTimeout : 0;
      return this._waitFor({ signal: options.signal, timeout: guard }, 0, (succeed, fail) => {
        const id = this._takeId();
        this._send({ id, cmd: spec.command, ...args });
        let replied = false;
        const job = { kind, id, label: spec.label, succeed, fail };
        this._job = job;
        this._replies.set(id, {
          reply: (r) => {
            replied = true;
            const ok = r.ok && typeof r.template === 'string' && r.template !== '';
            const error = ok ? null : r.ok ? { code: 'job-failed' } : r.error;
            if (ok || error.code === 'job-failed') {
              this._emit('jobend', { kind, ok, template: ok ? r.template : null, foreign: false });
            }
            if (ok) succeed(r.template);
            else fail(serviceError(error, spec.label, false));
          },
          fail,
        });
        return () => {
          this._replies.delete(id);
          if (this._job === job) this._job = null;
          // Stopped waiting (signal, guard) while the service still runs it:
          // end it there too, so the reader is free for the next job.
          if (!replied && this._protocol === 2 && this._state === State.OPEN && this._ws) {
            try {
              this._ws.send(JSON.stringify({ id: this._takeId(), cmd: 'cancel' }));
            } catch {
              // the connection is going; the service cancels the job of a page that leaves
            }
          }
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
      if (this._protocol === 2) {
        this._receive2(parseJson(text));
        return;
      }
      const m = parseMessage(text);
      if (!m) {
        this._lateHello(parseJson(text));
        return;
      }
      const job = this._job;
      let foreign = true;
      if (isProgressCode(m.code)) {
        foreign = !job;
        this._emit('progress', { code: m.code, name: progressName(m.code), job: job ? job.kind : null, foreign });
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

    // A hello answered after the wait ran out: the service speaks protocol 2
    // after all. What was sent since in protocol 1 it refused (with no id to
    // tell), so those requests fail now rather than wait for ever.
    _lateHello(value) {
      if (this._protocol !== 1 || !isReply(value) || value.id !== this._helloId) return;
      this._failAll(
        'bad-request',
        'the service answered in protocol 2 after the client had fallen back to protocol 1 ' +
          '(a longer helloTimeout avoids it); send the request again',
      );
      this._protocol = 2;
      this._hello = helloResult(value);
      this._reader = this._hello ? this._hello.reader : null;
      this._emit('protocol', { protocol: 2, hello: this._hello });
    }

    _receive2(value) {
      if (!isObject(value)) return;
      if (typeof value.event === 'string') {
        this._event2(value);
        return;
      }
      // A reply without an id (a message the service could not read) or with
      // an id nobody waits for any more settles nothing.
      if (!isReply(value)) return;
      const request = this._replies.get(value.id);
      if (!request) return;
      this._replies.delete(value.id);
      request.reply(value);
    }

    _event2(value) {
      if (value.event === 'reader') {
        if (typeof value.reader !== 'string') return;
        this._reader = value.reader;
        this._emit('reader', { change: typeof value.change === 'string' ? value.change : null, reader: value.reader });
        return;
      }
      // The service sends a page only its own job's events; one of another id
      // belongs to a job this page stopped waiting for.
      const job = this._job;
      if (!job || value.id !== job.id) return;
      if (value.event === 'progress' && Number.isInteger(value.code)) {
        const detail = {
          code: value.code,
          name: typeof value.name === 'string' ? value.name : progressName(value.code),
          job: job.kind,
          foreign: false,
        };
        if (Number.isInteger(value.placements)) detail.placements = value.placements;
        this._emit('progress', detail);
      } else if (value.event === 'picture' && typeof value.image === 'string' && value.image !== '') {
        this._emit('picture', { picture: new Picture(value.image, 'image/png'), job: job.kind, foreign: false });
      }
    }
  }

  return {
    DEFAULT_URL,
    DEFAULT_HELLO_TIMEOUT,
    MessageCode,
    PROGRESS_CODES,
    PROGRESS_NAMES,
    ENROL_PLACEMENTS,
    COLOURS,
    MATCH_LEVELS,
    State,
    QuenlithError,
    QuenlithClient,
    Picture,
    parseMessage,
    isProgressCode,
    progressName,
    bytesToBase64,
    base64ToBytes,
  };
})();

globalThis.Quenlith = Quenlith;
