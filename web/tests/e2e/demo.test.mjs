// The demo page in Debian's Chromium against the real service on the
// simulated reader. Needs QUENLITH_BIN (ctest passes it) and port 21187.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

import { startDesktop, startService, startStaticServer, findChromium, artifactsDir, webDir } from './harness.mjs';

const SIM_SERIAL = 'WEBE2E01';

// Reads the live canvas back and sums up what its pixels look like, so a
// test can check the ridge colour and the transparency the page asked for.
async function canvasSummary(page, colour, transparent) {
  const channel = { red: 0, green: 1, blue: 2 }[colour];
  const others = [0, 1, 2].filter((c) => c !== channel);
  return page.evaluate(
    ({ channel, others, transparent }) => {
      const canvas = document.getElementById('live');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const s = { width: canvas.width, height: canvas.height, frames: Number(canvas.dataset.frames || 0) };
      s.pixels = data.length / 4;
      s.dark = s.clear = s.chosenNot255 = s.othersDiffer = s.alphaOff = 0;
      for (let i = 0; i < data.length; i += 4) {
        const a = data[i + 3];
        const grey = data[i + others[0]];
        if (a < 20) s.clear++;
        // A canvas keeps colours premultiplied, so faint pixels lose their
        // colour; judge the colour only where alpha leaves enough of it.
        if (a < 128) continue;
        if (data[i + channel] < 250) s.chosenNot255++;
        if (Math.abs(data[i + others[0]] - data[i + others[1]]) > 2) s.othersDiffer++;
        if (grey < 100) s.dark++;
        const wantAlpha = transparent ? 255 - grey : 255;
        if (Math.abs(a - wantAlpha) > 3) s.alphaOff++;
      }
      return s;
    },
    { channel, others, transparent },
  );
}

async function chooseColour(page, colour, transparent) {
  await page.locator(`label.swatch:has(input[value="${colour}"])`).click();
  await page.setChecked('#transparent', transparent);
}

const framesDrawn = (page) => page.evaluate(() => Number(document.getElementById('live').dataset.frames || 0));

// Runs a job from the page and waits for its template and for its pictures
// on the canvas (the page decodes them asynchronously).
async function runJob(page, button, slot) {
  const before = await page.getAttribute(`#template${slot}`, 'title');
  const framesBefore = await framesDrawn(page);
  await page.click(button);
  await page.waitForFunction(
    ({ slot, before }) => {
      const title = document.getElementById(`template${slot}`).title;
      return title && title !== before;
    },
    { slot, before },
    { timeout: 30000 },
  );
  await page.waitForFunction((n) => {
    const { frames, decoding } = document.getElementById('live').dataset;
    return Number(frames || 0) > n && Number(decoding || 0) === 0;
  }, framesBefore);
  return page.getAttribute(`#template${slot}`, 'title');
}

async function matchScore(page) {
  await page.evaluate(() => (document.getElementById('score').dataset.score = ''));
  await page.click('#btn-match');
  await page.waitForFunction(() => document.getElementById('score').dataset.score !== '', null, { timeout: 10000 });
  return Number(await page.getAttribute('#score', 'data-score'));
}

describe('demo page against quenlith on the simulated reader', () => {
  let desktop;
  let service;
  let web;
  let browser;
  let page;
  const consoleErrors = [];
  // While a test has stopped the service on purpose, the browser itself logs
  // each refused reconnect; the page cannot silence that and it is no script
  // error.
  let restarting = false;
  const refusedReconnect = /^WebSocket connection to '.*' failed: .*ERR_CONNECTION_REFUSED/;

  before(async () => {
    desktop = await startDesktop();
    // Enrol and capture finger 1, then capture finger 2.
    service = await startService(desktop, { fingers: [1, 1, 2], serial: SIM_SERIAL, speed: 3, seed: 7 });
    web = await startStaticServer();
    browser = await chromium.launch({
      executablePath: findChromium(),
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    });
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('console', (m) => {
      if (m.type() === 'error' && !(restarting && refusedReconnect.test(m.text()))) {
        consoleErrors.push(m.text());
      }
    });
    page.on('pageerror', (e) => consoleErrors.push(e.message));
  });

  after(async () => {
    await browser?.close();
    await web?.stop();
    await service?.stop();
    await desktop?.stop();
  });

  it('connects', async () => {
    await page.goto(`${web.url}/demo/`);
    await page.waitForSelector('#state[data-state="open"]', { timeout: 10000 });
    assert.equal(await page.textContent('#state-text'), 'Connected');
    assert.equal(await page.isEnabled('#btn-enrol'), true);
    assert.match(await page.textContent('#protocol'), /^2 \(service \d+\.\d+\.\d+\)$/);
    assert.equal(await page.textContent('#reader'), 'ready');
  });

  it('enrols finger 1 and shows the live picture in green on an opaque background', async () => {
    await chooseColour(page, 'green', false);
    const template = await runJob(page, '#btn-enrol', 1);
    assert.ok(template.length > 100, 'a real template');
    assert.match(await page.textContent('#template1'), /…/, 'shown shortened');
    const log = await page.textContent('#progress');
    assert.match(log, /progress 1/);
    assert.match(log, /progress 2 lift-finger \(placements done: 2 of 3\)/);
    assert.match(log, /6 enrol done/);

    const s = await canvasSummary(page, 'green', false);
    assert.ok(s.frames >= 1, 'pictures were drawn while the job ran');
    assert.equal(s.chosenNot255, 0, 'every pixel has full green');
    assert.equal(s.othersDiffer, 0, 'red equals blue: a green tint of grey');
    assert.equal(s.alphaOff, 0, 'opaque');
    assert.ok(s.dark > s.pixels / 50, `ridges visible (${s.dark} dark pixels of ${s.pixels})`);
  });

  it('captures finger 1 in blue on a transparent background, and the match is high', async (t) => {
    await chooseColour(page, 'blue', true);
    await runJob(page, '#btn-capture', 2);
    const s = await canvasSummary(page, 'blue', true);
    assert.equal(s.chosenNot255, 0, 'ridges are blue');
    assert.equal(s.othersDiffer, 0, 'red equals green');
    assert.equal(s.alphaOff, 0, 'alpha is 255 minus the grey value');
    assert.ok(s.clear > s.pixels / 10, `the light background is transparent (${s.clear} clear pixels)`);

    const score = await matchScore(page);
    t.diagnostic(`finger 1 against finger 1: score ${score}`);
    assert.ok(score > 50, `same finger scores above level 5's threshold, got ${score}`);
    assert.match(await page.textContent('#verdict'), /same finger/);
    assert.equal(await page.locator('#levels li.pass').count(), 5);
    await page.screenshot({ path: path.join(artifactsDir(), 'demo-match.png') });
  });

  it('captures finger 2, and the match is low; another page sees nothing of the capture', async (t) => {
    const other = await browser.newPage();
    await other.goto(`${web.url}/demo/`);
    await other.waitForSelector('#state[data-state="open"]', { timeout: 10000 });
    await runJob(page, '#btn-capture', 2);
    // Both speak protocol 2, which keeps a page's job to that page.
    assert.doesNotMatch(await other.textContent('#progress'), /other page|capture|picture/);
    assert.equal(await other.textContent('#template2'), 'none yet');
    await other.close();

    const score = await matchScore(page);
    t.diagnostic(`finger 1 against finger 2: score ${score}`);
    assert.ok(score <= 10, `different fingers score at most level 1's threshold, got ${score}`);
    assert.match(await page.textContent('#verdict'), /different fingers/);
    assert.equal(await page.locator('#levels li.fail').count(), 5);
  });

  it("shows the reader's serial number and the sample picture", async () => {
    await page.click('#btn-serial');
    await page.waitForFunction((sn) => document.getElementById('serial').textContent === sn, SIM_SERIAL);
    await page.click('#btn-sample');
    await page.waitForFunction(() => {
      const img = document.getElementById('sample');
      return !img.hidden && img.complete && img.naturalWidth > 0;
    });
  });

  it('after the reader is unplugged, the next capture fails with the error shown', async () => {
    restarting = true;
    await service.stop();
    await page.waitForSelector('#state[data-state="reconnecting"]', { timeout: 10000 });
    service = await startService(desktop, { attached: false, speed: 3 });
    await page.waitForSelector('#state[data-state="open"]', { timeout: 20000 });
    restarting = false;
    assert.equal(await page.textContent('#reader'), 'not ready');
    await page.click('#btn-capture');
    await page.waitForSelector('#error:not([hidden])', { timeout: 20000 });
    assert.match(await page.textContent('#error'), /no fingerprint reader is ready: plug the reader in/);
    assert.equal(await page.isEnabled('#btn-capture'), true, 'the page can try again');
    await page.click('#btn-open');
    await page.waitForFunction(() => document.getElementById('reader').textContent === 'not found');
  });

  it('works when opened as a file, with a service that allows the origin "null"', async () => {
    restarting = true;
    await service.stop();
    service = await startService(desktop, { finger: 3, speed: 3 }, { ini: '[Security]\nAllowedOrigins=null\n' });
    const filePage = await browser.newPage();
    filePage.on('pageerror', (e) => consoleErrors.push(e.message));
    await filePage.goto(pathToFileURL(path.join(webDir, 'demo', 'index.html')).href);
    await filePage.waitForSelector('#state[data-state="open"]', { timeout: 10000 });
    const template = await runJob(filePage, '#btn-capture', 2);
    assert.ok(template.length > 100);
    await filePage.close();
    // The first page reconnects to the new service too.
    await page.waitForSelector('#state[data-state="open"]', { timeout: 20000 });
    restarting = false;
  });

  it('cancels an enrolment, and the next capture runs whole', async () => {
    await page.click('#btn-enrol');
    await page.waitForFunction(() => document.getElementById('placements-text').textContent === 'placement 1 of 3');
    await page.click('#btn-cancel');
    await page.waitForFunction(() => /enrol cancelled/.test(document.getElementById('progress').textContent));
    assert.equal(await page.isHidden('#error'), true);
    assert.equal(await page.isHidden('#placements'), true);
    const template = await runJob(page, '#btn-capture', 2);
    assert.ok(template.length > 100);
  });

  it('names progress 255 as no finger in time, and a serial-number read fills the reader line', async () => {
    restarting = true;
    await service.stop();
    const noFinger = [{ msg: 1, delay: 50 }, { msg: 255, delay: 300 }, { msg: 5, ok: false }];
    service = await startService(desktop, { capture: noFinger, serial: SIM_SERIAL, speed: 3 });
    await page.waitForSelector('#state[data-state="open"]', { timeout: 20000 });
    restarting = false;
    await page.click('#btn-capture');
    await page.waitForSelector('#error:not([hidden])', { timeout: 20000 });
    assert.match(await page.textContent('#error'), /^No finger arrived in time \(progress 255\)\. Start again/);
    assert.doesNotMatch(await page.textContent('#error'), /plugged in/);
    assert.match(await page.textContent('#progress'), /progress 255 reader-timeout: no finger in time/);

    // The reader line as the serial number tells it, whatever it said before.
    await page.evaluate(() => {
      document.getElementById('reader').textContent = '–';
      document.getElementById('serial').textContent = '–';
    });
    await page.click('#btn-serial');
    await page.waitForFunction((sn) => document.getElementById('serial').textContent === sn, SIM_SERIAL);
    assert.equal(await page.textContent('#reader'), 'ready');
  });

  it('logged no script errors', () => {
    assert.deepEqual(consoleErrors, []);
  });
});
