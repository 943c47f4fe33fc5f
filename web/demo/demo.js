// The demo page. A classic script on top of quenlith.global.js so that it
// runs from file:// too; a page of your own would rather
//   import { QuenlithClient } from 'quenlith';
(() => {
  'use strict';
  const { QuenlithClient, MATCH_LEVELS, DEFAULT_URL, ENROL_PLACEMENTS } = window.Quenlith;

  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const client = new QuenlithClient({
    url: params.get('url') || DEFAULT_URL,
    reconnect: { initialDelay: 1000, maxDelay: 10000 },
  });

  const templates = { 1: null, 2: null };
  let busy = false;

  const STATE_TEXT = {
    idle: 'Not connected',
    connecting: 'Connecting…',
    'waiting-for-permission': 'Waiting for your permission',
    open: 'Connected',
    reconnecting: 'Service not reachable',
    closed: 'Disconnected',
  };

  // Why the page cannot connect: a headline for each reason the client
  // tells; its message says what to do.
  const REASON_TITLE = {
    'not-running': 'quenlith is not running',
    'port-taken': "Another program holds quenlith's port",
    'origin-refused': 'quenlith does not accept this site',
    'site-removed': 'This site is no longer allowed',
    'blocked-by-browser': 'The browser blocks this page',
    'connect-failed': 'The connection did not open',
  };
  const REASON_STATE = {
    'not-running': 'Service not reachable',
    'port-taken': 'Port taken by another program',
    'origin-refused': 'Site not allowed',
    'site-removed': 'Site no longer allowed',
    'blocked-by-browser': 'Blocked by the browser',
    'connect-failed': 'Connection failed',
  };

  function showError(text, reason = '') {
    const box = $('error');
    box.replaceChildren();
    if (reason && REASON_TITLE[reason]) {
      const title = document.createElement('strong');
      title.textContent = `${REASON_TITLE[reason]}. `;
      box.append(title);
    }
    box.append(text);
    box.dataset.reason = reason;
    box.hidden = !text;
  }

  // The last progress of the running job, to tell why it failed.
  let lastProgress = null;

  function describe(error) {
    const code = error && error.code;
    // Progress 255 is the reader's "no finger in time", not a missing reader;
    // protocol 2 ends such a job with 'timeout', protocol 1 with a failed end.
    if ((code === 'job-failed' || code === 'timeout') && lastProgress === 'reader-timeout') {
      return 'No finger arrived in time (progress 255). Start again and put the finger on the reader.';
    }
    if (code === 'job-failed') {
      if (lastProgress === 'poor-quality') {
        return 'The pictures were too poor (progress 8). Clean the reader and the finger, and start again.';
      }
      return `${error.message}. If it keeps failing, check that the reader is plugged in and press “Reopen reader”.`;
    }
    return error && error.message ? error.message : String(error);
  }

  function shorten(template) {
    const bytes = Math.floor((template.replace(/=+$/, '').length * 3) / 4);
    const head = template.slice(0, 10);
    const tail = template.slice(-6);
    return `${head}…${tail} (${bytes} bytes)`;
  }

  function updateButtons() {
    const open = client.connected;
    for (const id of ['btn-serial', 'btn-sample', 'btn-open']) $(id).disabled = !open;
    $('btn-enrol').disabled = !open || busy;
    $('btn-capture').disabled = !open || busy;
    $('btn-match').disabled = !open || !templates[1] || !templates[2];
    // An older service (protocol 1) cannot cancel a job.
    $('btn-cancel').disabled = !open || !busy || client.protocol !== 2;
    $('btn-cancel').title =
      open && client.protocol === 1 ? 'The service is too old to cancel a job (it speaks protocol 1).' : '';
  }

  const READER_TEXT = { ready: 'ready', 'not-ready': 'not ready' };
  function showReader(reader, change) {
    if (!reader) return;
    $('reader').textContent = READER_TEXT[reader] || reader;
    $('reader').dataset.reader = reader;
    if (change) $('reader').title = `last change: ${change}`;
  }

  function showProtocol() {
    const hello = client.hello;
    $('protocol').textContent =
      client.protocol === 2
        ? `2${hello && hello.version ? ` (service ${hello.version})` : ''}`
        : client.protocol === 1
          ? '1 (older service: no cancel, no placements)'
          : '–';
  }

  function showPlacements(done) {
    const box = $('placements');
    if (done === null) {
      box.hidden = true;
      return;
    }
    box.hidden = false;
    const pips = box.querySelectorAll('.pip');
    pips.forEach((pip, i) => pip.classList.toggle('done', i < done));
    const current = Math.min(done + 1, ENROL_PLACEMENTS);
    $('placements-text').textContent =
      done >= ENROL_PLACEMENTS ? `all ${ENROL_PLACEMENTS} placements done` : `placement ${current} of ${ENROL_PLACEMENTS}`;
  }

  function log(text, className) {
    const list = $('progress');
    const empty = list.querySelector('.empty');
    if (empty) empty.remove();
    const item = document.createElement('li');
    item.textContent = text;
    if (className) item.className = className;
    list.append(item);
    while (list.children.length > 200) list.firstElementChild.remove();
    list.scrollTop = list.scrollHeight;
  }

  function clearLog() {
    const list = $('progress');
    list.replaceChildren();
    const item = document.createElement('li');
    item.className = 'empty';
    item.textContent = 'Progress codes, pictures and job ends appear here as they arrive.';
    list.append(item);
  }

  function setTemplate(slot, template) {
    templates[slot] = template;
    const cell = $(`template${slot}`);
    cell.textContent = template ? shorten(template) : 'none yet';
    cell.title = template || '';
    updateButtons();
  }

  function showScore(score) {
    const output = $('score');
    output.textContent = String(score);
    output.dataset.score = String(score);
    $('score-bar').style.width = `${Math.max(0, Math.min(100, score))}%`;
    const verdict = $('verdict');
    const passed = MATCH_LEVELS.filter((l) => score > l.threshold).length;
    verdict.textContent = passed ? `same finger up to level ${passed}` : 'different fingers';
    verdict.className = `verdict ${passed ? 'same' : 'different'}`;
    for (const item of $('levels').children) {
      const threshold = Number(item.dataset.threshold);
      item.className = score > threshold ? 'pass' : 'fail';
    }
  }

  function buildLevels() {
    const list = $('levels');
    for (const { level, threshold } of MATCH_LEVELS) {
      const item = document.createElement('li');
      item.dataset.threshold = String(threshold);
      item.innerHTML = `<b>L${level}</b>&gt; ${threshold}`;
      item.title = `Level ${level}: a score above ${threshold} is a match`;
      list.append(item);
    }
  }

  // createImageBitmap of a Blob never taints the canvas, so tests (and
  // pages) can read the pixels back. Decoding takes longer for bigger
  // pictures, so a late decode of an older picture must not overwrite a newer one.
  let picturesArrived = 0;
  let newestDrawn = 0;
  async function drawPicture(picture) {
    const number = ++picturesArrived;
    const canvas = $('live');
    let bitmap;
    canvas.dataset.decoding = String(Number(canvas.dataset.decoding || 0) + 1);
    try {
      bitmap = await createImageBitmap(picture.blob);
    } finally {
      canvas.dataset.decoding = String(Number(canvas.dataset.decoding) - 1);
    }
    if (number < newestDrawn) {
      bitmap.close();
      return;
    }
    newestDrawn = number;
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    canvas.classList.add('drawn');
    canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
    $('sample').hidden = true;
    $('placeholder').hidden = true;
  }

  function jobOptions() {
    return {
      colour: document.querySelector('input[name="colour"]:checked').value,
      transparent: $('transparent').checked,
    };
  }

  async function runJob(kind) {
    busy = true;
    updateButtons();
    showError('');
    const label = kind === 'enrol' ? 'Enrolling' : 'Capturing';
    $('job').textContent = `${label}…`;
    log(`${kind} started`);
    lastProgress = null;
    showPlacements(kind === 'enrol' && client.protocol === 2 ? 0 : null);
    try {
      const template = await client[kind](jobOptions());
      setTemplate(kind === 'enrol' ? 1 : 2, template);
    } catch (error) {
      if (error && error.code === 'cancelled') log(`${kind} cancelled`);
      else showError(describe(error));
    } finally {
      busy = false;
      $('job').textContent = '';
      showPlacements(null);
      updateButtons();
    }
  }

  async function act(action) {
    showError('');
    try {
      await action();
    } catch (error) {
      showError(describe(error));
    }
  }

  // Once the person removed this site, the refusals of the tries after it
  // keep saying so, until the page connects again.
  let siteRemoved = false;

  client.on('state', ({ state, delay, error }) => {
    const box = $('state');
    box.dataset.state = state;
    if (state === 'open') siteRemoved = false;
    if (error && error.code === 'site-removed') siteRemoved = true;
    let reason = error && REASON_TITLE[error.code] ? error.code : '';
    if (reason === 'origin-refused' && siteRemoved) reason = 'site-removed';
    const text = (reason && REASON_STATE[reason]) || STATE_TEXT[state];
    $('state-text').textContent = state === 'reconnecting' ? `${text}, retrying in ${Math.round(delay / 1000)} s` : text;
    if (state === 'open') showError('');
    else if (state === 'waiting-for-permission') {
      showError(
        'Your browser asks whether this page may “access other apps and services on this device”: ' +
          'choose Allow, and the page connects.',
        'waiting-for-permission',
      );
    } else if (reason) showError(error.message, reason);
    showProtocol();
    if (state === 'open') showReader(client.reader);
    updateButtons();
  });

  client.on('protocol', ({ protocol, hello }) => {
    log(protocol === 2 ? `protocol 2, service ${hello ? hello.version : '?'}` : 'protocol 1 (older service)');
    showProtocol();
    if (hello) showReader(hello.reader);
    updateButtons();
  });

  client.on('reader', ({ change, reader }) => {
    log(`reader ${change}: ${READER_TEXT[reader] || reader}`);
    showReader(reader, change);
  });

  // What the simulated reader means by its progress codes; the service
  // passes them on without a meaning, and another reader may differ.
  const PROGRESS_HINT = {
    'place-finger': 'put the finger on the reader',
    'lift-finger': 'lift the finger',
    'place-again': 'put the same finger on again',
    'poor-quality': 'poor picture, put the finger on again',
    'reader-timeout': 'no finger in time',
  };

  client.on('progress', ({ code, name, placements, job, foreign }) => {
    const counted = placements === undefined ? '' : ` (placements done: ${placements} of ${ENROL_PLACEMENTS})`;
    const hint = PROGRESS_HINT[name] ? `: ${PROGRESS_HINT[name]}` : '';
    log(foreign ? `progress ${code} ${name} (other page)` : `progress ${code} ${name}${counted}${hint}`, foreign ? 'foreign' : '');
    if (foreign) return;
    lastProgress = name;
    if (placements !== undefined) showPlacements(placements);
    if (PROGRESS_HINT[name]) {
      $('job').textContent = `${job === 'enrol' ? 'Enrolling' : 'Capturing'}: ${PROGRESS_HINT[name]}`;
    }
  });

  client.on('picture', ({ picture, foreign }) => {
    if (!foreign) drawPicture(picture).catch((error) => showError(`cannot show the picture: ${error.message}`));
    log(foreign ? `picture (other page)` : `picture ${picture.size} B`, foreign ? 'foreign' : '');
  });

  client.on('jobend', ({ kind, ok, foreign }) => {
    const code = kind === 'capture' ? 5 : 6;
    const text = `${code} ${kind} ${ok ? 'done' : 'failed'}${foreign ? ' (other page)' : ''}`;
    log(text, foreign ? 'foreign' : ok ? 'end-ok' : 'end-fail');
  });

  $('btn-enrol').addEventListener('click', () => runJob('enrol'));
  $('btn-capture').addEventListener('click', () => runJob('capture'));
  $('btn-cancel').addEventListener('click', () =>
    act(async () => {
      $('btn-cancel').disabled = true;
      await client.cancel();
    }),
  );
  $('btn-match').addEventListener('click', () =>
    act(async () => {
      const score = await client.match(templates[1], templates[2]);
      log(`9 score ${score}`);
      showScore(score);
    }),
  );
  $('btn-serial').addEventListener('click', () =>
    act(async () => {
      const serial = await client.serialNumber();
      $('serial').textContent = serial === null ? 'no reader open' : serial;
      // Only an open reader has a serial number to tell.
      showReader(serial === null ? 'not-ready' : 'ready', 'serial number read');
    }),
  );
  $('btn-sample').addEventListener('click', () =>
    act(async () => {
      const picture = await client.sampleImage();
      if (!picture) return;
      const img = $('sample');
      img.src = picture.dataUrl;
      img.hidden = false;
      $('live').classList.remove('drawn');
      $('placeholder').hidden = true;
    }),
  );
  $('btn-open').addEventListener('click', () =>
    act(async () => {
      $('reader').textContent = 'opening…';
      const ok = await client.openDevice();
      $('reader').textContent = ok ? 'open' : 'not found';
      if (!ok) showError('The reader could not be opened. Check that it is plugged in.');
    }),
  );
  $('btn-clear').addEventListener('click', clearLog);

  $('url').textContent = client.url;
  buildLevels();
  clearLog();
  updateButtons();
  client.connect().catch(() => {
    // shown through the state event; reconnection keeps trying
  });
  window.quenlithDemo = { client };
})();
