// What the browser tests run against: an X display with a tray (the service
// refuses to start without a notification area), the real quenlith on the
// simulated reader, a static server for web/ on 127.0.0.1, and Chromium.
import { spawn, execFileSync } from 'node:child_process';
import {
  mkdtempSync, writeFileSync, rmSync, createReadStream, statSync, mkdirSync, copyFileSync, existsSync, readFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createSecureServer } from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export const webDir = fileURLToPath(new URL('../..', import.meta.url));
export const SERVICE_URL = 'ws://127.0.0.1:21187';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest sets it; see web/CMakeLists.txt)`);
  return value;
}

export function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('Chromium not found on PATH (install the Debian package chromium or set CHROMIUM_PATH)');
}

async function until(what, timeoutMs, probe) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

const TRAYER_ARGS = ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '200',
  '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true', '--transparent', 'false', '--tint', '0x336699'];

function trayerPanelShown(env) {
  try {
    return execFileSync('xwininfo', ['-root', '-tree'], { env }).toString().includes('("panel" "trayer")');
  } catch {
    return false;
  }
}

// trayer has been seen to come up without its panel on a busy machine, so a
// few tries, each with its own process.
async function startTrayer(env) {
  let why = '';
  for (let attempt = 1; attempt <= 3; attempt++) {
    const trayer = spawn('trayer', TRAYER_ARGS, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    let spawnError = null;
    trayer.stderr.on('data', (d) => (stderr += d));
    trayer.once('error', (e) => (spawnError = e));
    try {
      await until('the trayer panel', 5000, () => {
        if (spawnError) throw new Error(`cannot start trayer (scripts/install-deps installs it): ${spawnError.message}`);
        return trayerPanelShown(env);
      });
      return trayer;
    } catch (error) {
      if (spawnError) throw error;
      why = `${error.message}; trayer ${trayer.exitCode === null ? 'still ran' : `exited with ${trayer.exitCode}`}: ${stderr}`;
      await stop(trayer);
    }
  }
  throw new Error(why);
}

function displayAnswers(display) {
  try {
    execFileSync('xdpyinfo', ['-display', display], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Xvfb on a display number of our own. With -displayfd Xvfb would pick one
// but take no lock file, and two runs in network namespaces of their own can
// both take :0 and replace each other's socket file. With a number given it
// takes /tmp/.X<n>-lock, which every namespace sees; a number taken meanwhile
// makes it exit, and the next one is tried.
async function startXvfb() {
  const first = 600 + (process.pid % 300);
  let why = 'every display number was taken';
  for (let n = first; n < first + 100; n++) {
    const lock = `/tmp/.X${n}-lock`;
    if (existsSync(lock)) continue;
    // -noreset: otherwise the server resets when the readiness check leaves,
    // and a client that connects meanwhile is refused.
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let xvfbErr = '';
    let spawnError = null;
    xvfb.stderr.on('data', (d) => (xvfbErr += d));
    xvfb.once('error', (e) => (spawnError = e));
    const ours = () => {
      try {
        return readFileSync(lock, 'utf8').trim() === String(xvfb.pid);
      } catch {
        return false;
      }
    };
    try {
      await until(`Xvfb on :${n}`, 10000, () => {
        if (spawnError) throw new Error(`cannot start Xvfb (scripts/install-deps installs it): ${spawnError.message}`);
        if (xvfb.exitCode !== null || xvfb.signalCode !== null) return 'exited';
        return ours() && displayAnswers(`:${n}`) ? 'ready' : false;
      });
    } catch (error) {
      await stop(xvfb);
      throw error;
    }
    if (xvfb.exitCode === null && xvfb.signalCode === null) return { xvfb, display: `:${n}` };
    why = `Xvfb exited with ${xvfb.exitCode}: ${xvfbErr}`;
  }
  throw new Error(why);
}

// Xvfb and trayer as the tray host.
export async function startDesktop() {
  const { xvfb, display } = await startXvfb();
  const env = { ...process.env, DISPLAY: display };
  let trayer;
  try {
    trayer = await startTrayer(env);
  } catch (error) {
    await stop(xvfb);
    throw error;
  }
  // trayer claims the tray selection right after it maps its panel.
  await sleep(200);
  return {
    display,
    async stop() {
      await stop(trayer);
      await stop(xvfb);
    },
  };
}

function serviceAnswers() {
  return new Promise((resolve) => {
    const ws = new WebSocket(SERVICE_URL, { origin: 'http://127.0.0.1' });
    ws.once('open', () => {
      ws.close();
      resolve(true);
    });
    ws.once('error', () => resolve(false));
  });
}

function portInUse(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// The service on the simulated reader with the given scenario. Its
// settings and logon registration go to a scratch home, not the user's.
// With `ini`, a copy of the program runs from the scratch folder with that
// quenlith.ini beside it (the service reads it from its own folder).
export async function startService(desktop, scenario, { ini } = {}) {
  let bin = required('QUENLITH_BIN');
  const lib = process.env.PALVEX_LIB;
  const scratch = mkdtempSync(path.join(tmpdir(), 'quenlith-e2e-'));
  const scenarioFile = path.join(scratch, 'scenario.json');
  writeFileSync(scenarioFile, JSON.stringify(scenario));
  if (ini) {
    const copy = path.join(scratch, 'bin', path.basename(bin));
    mkdirSync(path.dirname(copy));
    copyFileSync(bin, copy);
    writeFileSync(path.join(path.dirname(copy), 'quenlith.ini'), ini);
    bin = copy;
  }
  // Another test of the port may still be finishing; the service itself
  // would only log "Server Fail" and run on without a server.
  await until(`port 21187 to be free (something else listens at ${SERVICE_URL})`, 30000, async () => !(await portInUse(21187)));
  const env = {
    ...process.env,
    DISPLAY: desktop.display,
    QT_QPA_PLATFORM: 'xcb',
    // The service draws nothing with OpenGL; the system's GL stack stays out.
    QT_XCB_GL_INTEGRATION: 'none',
    PALVEX_SIM_SCENARIO: scenarioFile,
    HOME: scratch,
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
    XDG_RUNTIME_DIR: scratch,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    ...(lib ? { LD_LIBRARY_PATH: [path.dirname(lib), process.env.LD_LIBRARY_PATH].filter(Boolean).join(':') } : {}),
  };
  const child = spawn(bin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  try {
    await until('the service to listen on 21187', 20000, async () => {
      if (child.exitCode !== null) throw new Error(`quenlith exited with ${child.exitCode}:\n${output}`);
      return serviceAnswers();
    });
  } catch (error) {
    await stop(child);
    rmSync(scratch, { recursive: true, force: true });
    throw error;
  }
  return {
    get output() {
      return output;
    },
    // A second start, as the person starts quenlith again: the running one
    // shows its window, and the second one ends.
    showWindow() {
      return new Promise((resolve, reject) => {
        const again = spawn(bin, [], { env, stdio: 'ignore' });
        again.once('error', reject);
        again.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the second start exited with ${code}`))));
      });
    },
    async stop() {
      await stop(child);
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// web/ over http on a free port of 127.0.0.1, GET only, nothing outside web/.
// With `host`, on that address; with `tls` ({ key, cert }), over https.
export async function startStaticServer({ host = '127.0.0.1', tls = null } = {}) {
  const root = path.resolve(webDir);
  const serve = (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = path.resolve(root, '.' + decodeURIComponent(url.pathname));
    if (req.method !== 'GET' || (file !== root && !file.startsWith(root + path.sep)) || file.includes('node_modules')) {
      res.writeHead(404).end();
      return;
    }
    try {
      if (statSync(file).isDirectory()) file = path.join(file, 'index.html');
      statSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(res);
  };
  const server = tls ? createSecureServer(tls, serve) : createServer(serve);
  await new Promise((resolve) => server.listen(0, host, resolve));
  const port = server.address().port;
  return {
    port,
    url: `${tls ? 'https' : 'http'}://${host}:${port}`,
    stop: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

// A certificate for https://portal.test, for pages from a site of their own
// (the browser is told to overlook that it is self-signed).
export function portalCertificate() {
  const dir = fileURLToPath(new URL('.', import.meta.url));
  return { key: readFileSync(path.join(dir, 'portal-test.key')), cert: readFileSync(path.join(dir, 'portal-test.crt')) };
}

// The window of X display `display` with that exact title, once it is shown.
export function shownWindow(display, title) {
  const env = { ...process.env, DISPLAY: display };
  return until(`the window "${title}"`, 10000, () => {
    try {
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).toString().trim();
      return ids.split('\n')[0] || false;
    } catch {
      // xdotool says 1 while there is none
      return false;
    }
  });
}

// xdotool on the test's display (scripts/install-deps installs it).
export function xdotool(display, ...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
}

export function artifactsDir() {
  const dir = process.env.QUENLITH_E2E_ARTIFACTS || path.join(webDir, 'test-results');
  mkdirSync(dir, { recursive: true });
  return dir;
}
