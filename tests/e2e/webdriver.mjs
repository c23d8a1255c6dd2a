// A small W3C WebDriver client for WebKitWebDriver, enough to drive the program's page.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { LUMARO_BIN, childPids, processCommand, processEnded, sleep, waitFor } from './harness.mjs';

function onPath(program) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const candidate = path.join(dir, program);
    if (existsSync(candidate)) return candidate;
  }
  return program;
}

/** A TCP port on loopback that nothing listens on now. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts WebKitWebDriver on the desktop with the automation switch on, and opens a session on
 * the program. WebKitWebDriver launches the program itself, with the driver's environment.
 */
export async function startSession(
  desktop,
  { env = { LUMARO_AUTOMATION: '1' }, sessionTimeoutMs = 60000, binary = LUMARO_BIN, args = [] } = {},
) {
  const port = await freePort();
  // Found on the test's own PATH: the session's PATH may be made to lack things on purpose.
  const driver = spawn(onPath('WebKitWebDriver'), [`--port=${port}`], {
    env: { ...desktop.env, ...env },
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  const request = async (method, path, body, timeoutMs = 60000) => {
    const res = await fetch(base + path, {
      method,
      signal: AbortSignal.timeout(timeoutMs),
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  };
  await waitFor('the WebDriver server', () => request('GET', '/status').then((s) => s.ready));

  let created;
  try {
    created = await request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    }, sessionTimeoutMs);
  } catch (err) {
    driver.kill('SIGTERM');
    throw err;
  }
  const id = created.sessionId;
  const session = {
    id,
    /** The WebDriver server's process; the program it started is its child. */
    driverPid: driver.pid,
    /** Runs a function body in the page and returns its result. */
    execute: (script, args = []) => request('POST', `/session/${id}/execute/sync`, { script, args }),
    /** Runs a body whose last argument is the callback that returns the result. */
    executeAsync: (script, args = []) =>
      request('POST', `/session/${id}/execute/async`, { script, args }),
    /**
     * Calls the bridge the way the page does. Resolves with {ok, value} or {ok: false, error}.
     */
    invoke: (cmd, args = {}) =>
      session.executeAsync(
        `const [cmd, args, done] = arguments;
         window.webkit.messageHandlers.lumaro.postMessage({cmd, args}).then(
           (text) => done({ok: true, value: JSON.parse(text)}),
           (err) => done({ok: false, error: String(err && err.message !== undefined ? err.message : err)}));`,
        [cmd, args],
      ),
    /** From now on, every event delivery the page receives is kept in `window.__seen`. */
    recordDeliveries: () => session.execute(`
      window.__seen = [];
      const deliver = window.__lumaroDeliver;
      Object.defineProperty(window, '__lumaroDeliver', {
        configurable: true, value: (m) => { window.__seen.push(m); deliver(m); } });`),
    request,
    async quit() {
      try {
        await request('DELETE', `/session/${id}`);
      } finally {
        driver.kill('SIGTERM');
        await sleep(100);
      }
    },
  };
  // The session answers before the page has loaded.
  await waitFor('the page to load', () =>
    session.execute('return document.readyState === "complete" && location.href'),
  );
  return session;
}

/** The program a WebDriver session runs: the server's child, once it has started. */
export function programPid(session) {
  return waitFor('the program', () => childPids(session.driverPid)
    .find((pid) => processCommand(pid)[0]?.endsWith('/lumaro')));
}

/**
 * Starts the program under WebDriver and waits until its page has drawn. Resolves with the
 * session and the program's process id, for tests that then end it as a crash would.
 */
export async function startProgram(desktop) {
  const session = await startSession(desktop);
  const host = await programPid(session);
  await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
  return { session, host };
}

/** Kills the program and its WebDriver server at once, and waits until the program has ended. */
export async function killProgram({ session, host }) {
  process.kill(host, 'SIGKILL');
  process.kill(session.driverPid, 'SIGKILL');
  await waitFor('the program to end', () => processEnded(host));
}
